// The name and one-line meaning of each SpanStatus code, for orbfast.Status (the Python
// enum the status arrays of propagate_many are read with).
#pragma once

#include <cstdint>

namespace kelvane_core::geqoe {

struct SpanStatusText {
    std::int8_t code;
    const char* name;
    const char* message;
};

// In code order; every SpanStatus value once, the retired one included so that its code is
// never given another meaning.
inline constexpr SpanStatusText kSpanStatusTexts[] = {
    {0, "PROPAGATED", "propagated"},
    {1, "NOT_BOUND",
     "not a bound orbit: the position or velocity is not finite, the radius is zero, or the "
     "energy (the potential of the field included) is not negative"},
    {2, "KEPLER_FAILURE",
     "retired: a Kepler solve that failed, no longer produced (the propagation solves no "
     "Kepler equation)"},
    {3, "NO_STEP",
     "no step meets tol: tol is below what double precision resolves for the orbit (16 "
     "DBL_EPSILON times its semi-major axis), or the orbit falls into the centre"},
    {4, "TOO_MANY_STEPS", "the span needs more than a million steps in one direction"},
};

}  // namespace kelvane_core::geqoe
