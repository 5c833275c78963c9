// The record of staged first-order Taylor terms for one initial GEqOE state.
#pragma once

#include "orbfast/taylor/taylor_evaluation.hpp"

namespace kelvane_core::geqoe {

// First-order terms of the GEqOE motion under J2, all in normalised units
// (length Re, time T = sqrt(Re^3/mu), mu = 1); "rate" means d/d(t/T).
struct FirstOrderTerms {
    // (nu*T, q1, q2, p1, p2, lambda) with lambda the initial L reduced into [0, 2*pi).
    double y_norm[6];
    // Rates of the six elements in state order: (0.0, dq1, dq2, dp1, dp2, dL); nu is a
    // constant of the J2 motion. Also the coefficient table the evaluation returns.
    double rates[6];
    // d(rate)/d(element) for the rows (dq1, dq2, dp1, dp2, dL), row-major, columns in the
    // order (nu_bar, L, q1, q2, p1, p2) -- not the state order.
    double rate_jacobian[5 * 6];
};

// Built once by prepare_taylor_coefficients() and never changed afterwards; shared by its
// handle and every running evaluation through std::shared_ptr, made in one allocation
// with its control block.
struct PreparedTaylorCoefficients {
    double J2;  // model parameters as given, for the Cartesian evaluation
    double Re;
    double mu;
    double time_unit;  // T = sqrt(((Re*Re)*Re)/mu)
    int order;         // always 1: the width of the coefficient table
    FirstOrderTerms first_order;
};

// The record's coefficients as an order-1 polynomial for TaylorEvaluation.
inline TaylorCoefficientView coefficient_view(const PreparedTaylorCoefficients& record) {
    const FirstOrderTerms& f = record.first_order;
    return {1, record.time_unit, f.y_norm, f.rates, f.rate_jacobian};
}

}  // namespace kelvane_core::geqoe
