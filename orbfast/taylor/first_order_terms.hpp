// First-order J2 rates of the GEqOE elements and their exact partial derivatives.
#pragma once

#include "orbfast/taylor/prepared_coefficients.hpp"

namespace kelvane_core::geqoe {

// compute_first_order_terms - rates of (q1, q2, p1, p2, L) and their 5x6 Jacobian.
//
// Given:  y[6]        GEqOE state (nu, q1, q2, p1, p2, L), physical units
//         J2, Re, mu  model parameters
// Returned:
//         out         every one of its values
//
// Notes:
//  1. One Kepler solve on the reduced L (solve_kepler_safeguarded); its non-convergence
//     error (count 1000, outside the elliptic domain only) propagates. Nothing else
//     throws: states outside the elliptic domain give NaN rates.
void compute_first_order_terms(const double* y, double J2, double Re, double mu,
                               FirstOrderTerms& out);

}  // namespace kelvane_core::geqoe
