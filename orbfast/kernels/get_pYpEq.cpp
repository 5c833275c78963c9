/*
 * Fills one 6x6 Jacobian of the Cartesian state with respect to the GEqOE elements for each row.
 * The whole batch's Kepler equations are solved first, then get_pYpEq_state evaluates and stores
 * each block.
 */
#include "orbfast/kernels/get_pYpEq.hpp"

#include <type_traits>

#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"

namespace kelvane_core::geqoe {

void get_pYpEq_kernel(const double* eq, double* jac, std::size_t n, double J2, double Re,
                      double mu) {
    const InverseJacobianConstants m(J2, Re, mu);
    for_each_solved_state(eq, n, [&](std::size_t i, const auto* e, const auto& K) {
        using V = std::decay_t<decltype(K)>;
        V J[36];
        get_pYpEq_state(e, K, m, J);
        lanes::store<36>(jac + 36 * i, J);
    });
}

}  // namespace kelvane_core::geqoe
