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
//         coeff[6*order] row e = taylor_table[e][0 .. order-1]
//
// Notes:
//  1. Throws "C++ staged propagator currently supports order=1 only." before writing
//     anything when the record's order is not 1.
void evaluate_taylor(const PreparedTaylorCoefficients& record, const double* dt, std::size_t M,
                     double* states, double* stm, double* coeff);

// check_evaluation_order - the order guard of every evaluation: throws
// "C++ staged propagator currently supports order=1 only." unless record.order is 1.
void check_evaluation_order(const PreparedTaylorCoefficients& record);

}  // namespace kelvane_core::geqoe
