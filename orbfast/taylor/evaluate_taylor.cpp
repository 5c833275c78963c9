/*
 * Evaluates the prepared record at the M offsets through TaylorEvaluation, with the matrix stride
 * equal to M, then copies the record's six first-order rates into coeff.
 */
#include "orbfast/taylor/evaluate_taylor.hpp"

namespace kelvane_core::geqoe {

void evaluate_taylor(const PreparedTaylorCoefficients& record, const double* dt, std::size_t M,
                     double* states, double* stm, double* coeff) {
    TaylorEvaluation(coefficient_view(record)).evaluate(dt, M, states, stm, M);
    for (int e = 0; e < 6; ++e) {
        coeff[e] = record.first_order.rates[e];
    }
}

}  // namespace kelvane_core::geqoe
