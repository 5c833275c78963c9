// Evaluation of a prepared first-order Taylor record at many time offsets.
#pragma once

#include <cstddef>

#include "orbfast/taylor/prepared_coefficients.hpp"

namespace kelvane_core::geqoe {

// evaluate_taylor - propagated GEqOE states and transition matrices.
//
// Given:  record  prepared record (read only)
//         dt[M]   time offsets from the epoch, in the time unit of mu
//         M       offset count
// Returned:
//         states[M*6]   rows (nu, q1, q2, p1, p2, L), physical units; L starts from the
//                       reduced initial longitude and is not reduced again
//         stm[36*M]     entry [i][j][k] at (i*6 + j)*M + k = d(elem i at k)/d(elem j at 0)
//         coeff[6]      the first-order rates (0, dq1, dq2, dp1, dp2, dL), the table of
//                       the record's single order
//
// Notes:
//  1. Never throws; NaN rates or offsets give NaN in the affected outputs.
void evaluate_taylor(const PreparedTaylorCoefficients& record, const double* dt, std::size_t M,
                     double* states, double* stm, double* coeff);

}  // namespace kelvane_core::geqoe
