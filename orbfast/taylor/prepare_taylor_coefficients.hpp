// Construction of the prepared Taylor record.
#pragma once

#include <memory>

#include "orbfast/taylor/prepared_coefficients.hpp"

namespace kelvane_core::geqoe {

// prepare_taylor_coefficients - build the record for one initial GEqOE state.
//
// Given:  y[6]        GEqOE state, physical units
//         order       Taylor order; only 1 is implemented
//         J2, Re, mu  model parameters
// Returned:
//         a record made in one allocation with its control block, never changed after
//
// Notes:
//  1. Throws "Taylor order must be in [1, 4]." for order outside [1, 4], then
//     "C++ staged propagator currently supports order=1 only." for 2..4, then the
//     Kepler non-convergence error of compute_first_order_terms() (outside the elliptic
//     domain only).
std::shared_ptr<PreparedTaylorCoefficients> prepare_taylor_coefficients(const double* y,
                                                                        int order, double J2,
                                                                        double Re, double mu);

}  // namespace kelvane_core::geqoe
