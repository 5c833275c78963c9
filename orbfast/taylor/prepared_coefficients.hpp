// The record of staged first-order Taylor terms for one initial GEqOE state.
#pragma once

namespace kelvane_core::geqoe {

// First-order terms of the GEqOE motion under J2, all in normalised units
// (length Re, time T = sqrt(Re^3/mu), mu = 1); "rate" means d/d(t/T).
struct FirstOrderTerms {
    // (nu*T, q1, q2, p1, p2, lambda) with lambda the initial L reduced into [0, 2*pi).
    double y_norm[6];
    // (dq1, dq2, dp1, dp2, dL).
    double rates[5];
    // d(rate row)/d(element), rows (dq1, dq2, dp1, dp2, dL), row-major, columns in the
    // order (nu_bar, L, q1, q2, p1, p2) -- not the state order.
    double rate_jacobian[5 * 6];
    // (0.0, dq1, dq2, dp1, dp2, dL): rates of all six elements in state order.
    double rates_full[6];
};

// Built once by prepare_taylor_coefficients() and never changed afterwards; shared by
// its handle and every running evaluation through std::shared_ptr.
struct PreparedTaylorCoefficients {
    double J2;
    double Re;
    double mu;
    double length_unit;         // = Re
    double time_unit;           // T = sqrt(((Re*Re)*Re)/mu)
    double mu_norm;             // always 1.0
    double j2_half;             // J2*0.5
    int order;                  // always 1
    double y0[6];               // initial GEqOE state exactly as given, physical units
    double taylor_table[6][4];  // [e][k]: coefficient of order k+1 of element e
    FirstOrderTerms first_order;
};

}  // namespace kelvane_core::geqoe
