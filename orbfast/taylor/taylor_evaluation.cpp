/*
 * Evaluates the staged coefficients at each offset by handing this evaluator, with its state and
 * transition rows, to the tiled polynomial driver.
 */
#include "orbfast/taylor/taylor_evaluation.hpp"

#include "orbfast/taylor/polynomial_tiles.hpp"

namespace kelvane_core::geqoe {

void TaylorEvaluation::evaluate(const double* dt, std::size_t M, double* states, double* stm,
                                std::size_t stride) const {
    // The layout of states and stm, including a stride of at least M, passes through unchanged.
    tiles::evaluate(*this, dt, M, states, stm, stride);
}

}  // namespace kelvane_core::geqoe
