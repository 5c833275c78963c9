/*
 * Converts a batch of GEqOE rows to Cartesian positions and velocities. for_each_solved_state
 * first solves every Kepler equation, then geqoe2rv_state evaluates each state, possibly several
 * lanes at once, and each result is stored in its own row.
 */
#include "orbfast/kernels/geqoe2rv.hpp"

#include <type_traits>

#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"

namespace kelvane_core::geqoe {

void geqoe2rv_kernel(const double* eq, double* rv, double* rpv, std::size_t n, double J2,
                     double Re, double mu) {
    const InverseMapConstants m(J2, Re, mu);
    for_each_solved_state(eq, n, [&](std::size_t i, const auto* e, const auto& K) {
        using V = std::decay_t<decltype(K)>;
        V pos[3];
        V vel[3];
        geqoe2rv_state(e, K, m, pos, vel);
        lanes::store<3>(rv + 3 * i, pos);
        lanes::store<3>(rpv + 3 * i, vel);
    });
}

}  // namespace kelvane_core::geqoe
