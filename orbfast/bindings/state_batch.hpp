// The state-batch shape rule: (6,) is one state, (N, 6) is N states, nothing else.
#pragma once

#include <cstddef>
#include <utility>

#include "orbfast/bindings/functions.hpp"

namespace kelvane_core::bindings {

enum class BatchShape { ok, bad_1d, bad_2d, bad_ndim };

// classify_state_batch - which rule, if any, the array breaks; sets *n on success.
BatchShape classify_state_batch(const InArray& a, std::size_t* n);

// validate_state_batch - the shared check of the Jacobian functions.
//
// Returns (N, pointer to the first double). On violation throws std::runtime_error
// with `name` followed by ": 1-D input must have 6 elements", ": 2-D input must be
// (N, 6)" or ": input must be 1-D or 2-D".
std::pair<std::size_t, const double*> validate_state_batch(const InArray& a, const char* name);

// conversion_state_batch - the same rule with the conversions' own messages:
// "1-D input must have exactly 6 elements", "2-D input must have shape (N, 6)",
// "Input must be 1-D (6,) or 2-D (N, 6)". Returns N.
std::size_t conversion_state_batch(const InArray& a);

}  // namespace kelvane_core::bindings
