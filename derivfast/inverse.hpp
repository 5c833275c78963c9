// Time derivatives of 1/a(t), and their partials with respect to a parameter.
#pragma once

#include <cstddef>

namespace kelvane_core::derivatives {

// derivatives_of_inverse_kernel - time derivatives of f = 1/a up to the 4th.
//
// Given:  a[n]     a, a', a'', ... at one instant (elements past index 4 unread)
//         n        element count, at least 1 (the module answers an empty series itself)
//         do_one   true: only the highest order n-1; false: orders 0 .. n-1
// Returned:
//         out      do_one: out[0] = f(n-1); otherwise out[k] = fk, k = 0 .. n-1
//
// Notes:
//  1. Order k reads a0 .. ak only, so a longer series never changes it.
//  2. n > 5 throws std::runtime_error with kInverseLimits (series.hpp): do_one writes
//     nothing, the series form throws after out[0] .. out[4] are stored.
//  3. No guard on a0: zero or non-finite values give inf/NaN, not an error.
void derivatives_of_inverse_kernel(const double* a, double* out, std::size_t n, bool do_one);

// derivatives_of_inverse_wrt_param_kernel - partials d(fk)/dp of the derivatives of 1/a.
//
// Given:  a[n]     a, a', a'', ... at one instant
//         d[n]     d(ak)/dp, same length as a
//         n        element count
//         do_one   as for derivatives_of_inverse_kernel
// Returned:
//         out      do_one: out[0] = g(n-1); otherwise out[k] = gk, k = 0 .. n-1
//
// Notes:
//  1. gk is the exact chain-rule partial of fk; it reads a0 .. ak and d0 .. dk only.
//  2. Limits as in note 2 above, with kInverseWrtParamLimits; no guard on a0.
void derivatives_of_inverse_wrt_param_kernel(const double* a, const double* d, double* out,
                                             std::size_t n, bool do_one);

}  // namespace kelvane_core::derivatives
