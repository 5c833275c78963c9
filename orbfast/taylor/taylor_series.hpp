// Taylor coefficients of any order of the GEqOE motion under J2, with their exact partial
// derivatives with respect to the initial state.
#pragma once

#include "orbfast/taylor/taylor_evaluation.hpp"

namespace kelvane_core::geqoe {

// Highest order a propagator may be built with.
inline constexpr int kMaxTaylorOrder = 16;

// Orders beyond the propagator's own whose values (without partials) are kept for
// estimating the truncation error.
inline constexpr int kTruncationOrders = 2;

// Coefficients in the layout TaylorEvaluation reads (see TaylorCoefficientView), all in
// normalised units: tau = dt/T, nu_bar = nu*T.
//
//  order          n, 1..kMaxTaylorOrder
//  T              the time unit sqrt(((Re*Re)*Re)/mu)
//  y0[6]          (nu_bar, q1, q2, p1, p2, lambda), lambda the initial L reduced
//  value          coefficients k = 1..n + kTruncationOrders of the six elements
//  partial        their partials for k = 1..n; those of order 1 are the first-order
//                 rate Jacobian itself, so that order 1 is the first-order propagation
struct TaylorSeries {
    int order;
    double T;
    double y0[6];
    double value[(kMaxTaylorOrder + kTruncationOrders) * 6];
    double partial[kMaxTaylorOrder * 30];

    TaylorCoefficientView view() const { return {order, T, y0, value, partial}; }
};

// taylor_series - the coefficients of orders 1..order of one initial GEqOE state.
//
// Given:  y[6]        GEqOE state (nu, q1, q2, p1, p2, L), physical units
//         order       1..kMaxTaylorOrder (not checked here)
//         J2, Re, mu  model parameters
//         partials    whether to compute `partial` (without it, about a sixth of the
//                     arithmetic: for propagations that need no transition matrix)
// Returned:
//         out         every field (`partial` left unspecified without partials); value
//                     also for kTruncationOrders more orders
//
// Notes:
//  1. Exact Taylor-mode arithmetic on the J2 rates, by the recurrences generated from
//     their template (one formula path with the first-order terms: the order-1 values
//     are the first-order rates to the last bit), the partials carried through every
//     operation, the Kepler equation solved order by order. Nothing is differentiated
//     numerically.
//  2. Throws the Kepler non-convergence error (count 1000) of the initial state, which
//     only a state outside the elliptic domain can have; such states give NaN
//     coefficients when their solve converges.
void taylor_series(const double* y, int order, double J2, double Re, double mu,
                   TaylorSeries& out, bool partials = true);

}  // namespace kelvane_core::geqoe
