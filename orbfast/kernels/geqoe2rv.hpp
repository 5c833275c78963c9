// GEqOE state -> Cartesian state under J2.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// geqoe2rv_kernel - convert n GEqOE states to Cartesian positions and velocities.
//
// Given:  eq[n*6]   rows (nu, q1, q2, p1, p2, L): nu in rad per time unit of mu,
//                   L in rad of any finite value, the others dimensionless
//         n         state count (0 writes nothing)
//         J2, Re, mu  model parameters (not validated)
// Returned:
//         rv[n*3]   positions (x, y, z) in the length unit of Re
//         rpv[n*3]  velocities (vx, vy, vz) in the velocity unit of Re and mu
//
// Notes:
//  1. L is reduced into [0, 2*pi) and one Kepler solve (solve_kepler_safeguarded)
//     runs over the whole batch before any output row is written; a row's last bits
//     can therefore depend on the other rows of the call.
//  2. Throws the solver's non-convergence error (count 1000) only for a row outside the
//     elliptic domain whose iteration cannot converge; nothing else apart from
//     allocation failure. No domain checks: p1^2 + p2^2 > 1 makes its row NaN,
//     nu < 0 keeps the position finite but makes the velocity NaN, nu = 0 gives
//     inf/NaN; other rows are unaffected.
void geqoe2rv_kernel(const double* eq, double* rv, double* rpv, std::size_t n, double J2,
                     double Re, double mu);

}  // namespace kelvane_core::geqoe
