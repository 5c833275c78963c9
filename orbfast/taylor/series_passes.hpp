// What the GEqOE series' driver (taylor_series.cpp) and its passes, compiled once per
// instruction set (series_passes_isa.hpp), share: the coefficient arrays and the tables
// of the passes, one function per order K.
#pragma once

#include "orbfast/taylor/geqoe_recurrences.hpp"
#include "orbfast/taylor/taylor_series.hpp"

// Packed vectors wider than the baseline's registers only live inside these files' code.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kelvane_core::geqoe::series_passes {

// The partials of one coefficient with respect to the six initial elements (nu_bar, q1,
// q2, p1, p2, lambda), side by side in packed vectors of four and two: every direction
// goes through the same operations, as a separate double would. (One vector of eight
// would be wider than AVX2's registers, and GCC splits its operations with a double
// through the stack.)
typedef double Four __attribute__((vector_size(32)));
typedef double Two __attribute__((vector_size(16)));
struct Partials {
    Four lo;  // directions 0-3
    Two hi;   // directions 4-5

    double operator[](int j) const { return j < 4 ? lo[j] : hi[j - 4]; }
    void set(int j, double v) {
        if (j < 4) {
            lo[j] = v;
        } else {
            hi[j - 4] = v;
        }
    }
};
KELVANE_ALWAYS_INLINE Partials operator+(const Partials& a, const Partials& b) {
    return {a.lo + b.lo, a.hi + b.hi};
}
KELVANE_ALWAYS_INLINE Partials operator-(const Partials& a, const Partials& b) {
    return {a.lo - b.lo, a.hi - b.hi};
}
KELVANE_ALWAYS_INLINE Partials operator-(const Partials& a) { return {-a.lo, -a.hi}; }
KELVANE_ALWAYS_INLINE Partials operator*(const Partials& a, double b) {
    return {a.lo * b, a.hi * b};
}
KELVANE_ALWAYS_INLINE Partials operator*(double a, const Partials& b) {
    return {a * b.lo, a * b.hi};
}
KELVANE_ALWAYS_INLINE Partials operator/(const Partials& a, double b) {
    return {a.lo / b, a.hi / b};
}

// Coefficients 0..order + kTruncationOrders of every series.
inline constexpr int kCoefficients = kMaxTaylorOrder + kTruncationOrders + 1;
using Work = geqoe_recurrences::Work<double, kCoefficients>;
using TangentWork = geqoe_recurrences::TangentWork<Partials, kCoefficients>;

using ValuePass = void (*)(Work&, const double*);
using PartialPass = void (*)(int K, const Work&, TangentWork&, const double*);

// value[K] for K < kMaxTaylorOrder + kTruncationOrders; partial(K, ...) for K <
// kMaxTaylorOrder.
struct Passes {
    const ValuePass* value;
    PartialPass partial;
};

}  // namespace kelvane_core::geqoe::series_passes

namespace kelvane_core::geqoe::series_passes_avx2 {
extern const series_passes::Passes kPasses;
}
namespace kelvane_core::geqoe::series_passes_baseline {
extern const series_passes::Passes kPasses;
}
