// Time derivatives of a(t)*a'(t), and their partials with respect to a parameter.
#pragma once

#include <cstddef>

namespace kelvane_core::derivatives {

// derivatives_of_product_kernel - time derivatives of f = a*a' up to the 4th.
//
// Given:  a[n]     a, a', a'', ... at one instant (elements past index 5 unread)
//         n        element count, at least 2 (the module answers shorter series itself);
//                  m = n-1 orders are available since fk needs a(k+1)
//         do_one   true: only the highest order m-1; false: orders 0 .. m-1
// Returned:
//         out      do_one: out[0] = f(m-1); otherwise out[k] = fk, k = 0 .. m-1
//
// Notes:
//  1. n > 6 throws std::runtime_error with kProductLimits (series.hpp): do_one writes
//     nothing, the series form throws after out[0] .. out[4] are stored.
//  2. Sums of products only; non-finite inputs simply propagate.
void derivatives_of_product_kernel(const double* a, double* out, std::size_t n, bool do_one);

// derivatives_of_product_wrt_param_kernel - partials d(fk)/dp of the derivatives of a*a'.
//
// Given:  a[n]     a, a', a'', ... at one instant
//         d[n]     d(ak)/dp, same length as a
//         n        element count
//         do_one   as for derivatives_of_product_kernel
// Returned:
//         out      do_one: out[0] = g(m-1); otherwise out[k] = gk, k = 0 .. m-1
//
// Notes:
//  1. gk is the exact partial of fk; it reads a0 .. a(k+1) and d0 .. d(k+1) only.
//  2. Limits as in note 1 above, with kProductWrtParamLimits.
void derivatives_of_product_wrt_param_kernel(const double* a, const double* d, double* out,
                                             std::size_t n, bool do_one);

}  // namespace kelvane_core::derivatives
