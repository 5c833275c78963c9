// Cartesian state -> GEqOE state under J2.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// rv2geqoe_kernel - convert n Cartesian states to GEqOE.
//
// Given:  y[n*6]   rows (x, y, z, vx, vy, vz) in the units of Re and mu
//         n        state count
//         J2, Re, mu  model parameters (never validated)
// Returned:
//         eq[n*6]  rows (nu, q1, q2, p1, p2, L); nu in rad per time unit of mu,
//                  L not reduced (K from atan2 plus a correction, so near [-pi, pi])
//
// Notes:
//  1. Works in normalised units (length Re, time sqrt(Re^3/mu), mu = 1).
//  2. No guards: r = 0, unbound states, retrograde equatorial orbits, h = 0 give
//     inf/NaN in their own row only. Never throws.
void rv2geqoe_kernel(const double* y, double* eq, std::size_t n, double J2, double Re,
                     double mu);

// rv2geqoe_columns_kernel - the same conversion, each element into its own array.
//
// Given:  y, n, J2, Re, mu  as rv2geqoe_kernel()
// Returned:
//         cols[k][n]  element k (nu, q1, q2, p1, p2, L) of every state, the same values
//                     rv2geqoe_kernel() writes to column k of its rows
void rv2geqoe_columns_kernel(const double* y, double* const* cols, std::size_t n, double J2,
                             double Re, double mu);

}  // namespace kelvane_core::geqoe
