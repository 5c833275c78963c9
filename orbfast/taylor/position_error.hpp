// The position error that an error in the elements makes at one propagated state.
#pragma once

#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/lanes.hpp"

namespace kelvane_core::geqoe {

// position_error - |d(position)/d(GEqOE) . d| at the GEqOE state e[6] (physical units,
// K the solution of its Kepler equation) for the element errors d[6] (d[0], nu, unused:
// nu is a constant of the motion, so the truncation leaves it exact). Length unit of Re.
//
// Notes:
//  1. The map's sensitivity changes along an eccentric orbit (most of all to L, with the
//     speed), so it is taken at the propagated state, not at the epoch.
template <class V>
V position_error(const V* e, const V& K, const InverseJacobianConstants& cst, const V* d) {
    V J[36];
    get_pYpEq_state(e, K, cst, J);
    V sum = lanes::splat<V>(0.0);
    for (int row = 0; row < 3; ++row) {
        V x = lanes::splat<V>(0.0);
        for (int c = 1; c < 6; ++c) x = x + J[6 * row + c] * d[c];
        sum = sum + x * x;
    }
    return lanes::sqrt(sum);
}

}  // namespace kelvane_core::geqoe
