// The step of a re-anchored propagation: how far one expansion may be used.
#pragma once

#include "orbfast/taylor/taylor_series.hpp"

namespace kelvane_core::geqoe {

// taylor_step - the longest step over which the estimated position error of the series
// stays within tol, in the time unit of mu (positive), or 0 when none can be taken.
//
// Given:  s           series at the anchor, with its kTruncationOrders extra orders
//         J2, Re, mu  model parameters of the series
//         tol         position error bound, length unit of Re (> 0, checked by callers)
//         direction   +1 forward in time, -1 backward
//
// Notes:
//  1. The error at offset tau is estimated as the sum over the omitted orders m of
//     |d(position)/d(GEqOE) . c_m| |tau|^m, the Jacobian taken at the propagated state:
//     the first terms the truncation leaves out, each order weighed separately so that
//     the estimate cannot vanish by a cancellation between them.
//  2. The step is at most a quarter of the orbital period, which keeps it well inside
//     the series' radius of convergence where the two omitted orders stop representing
//     the rest (near the perigee of an eccentric orbit).
//  3. 0 when the anchor's elements are outside the elliptic domain, or when no step of at
//     least 1e-12 of a period meets tol (a tol below what double arithmetic resolves).
double taylor_step(const TaylorSeries& s, double J2, double Re, double mu, double tol,
                   int direction);

}  // namespace kelvane_core::geqoe
