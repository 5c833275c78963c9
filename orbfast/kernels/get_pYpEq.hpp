// Analytic Jacobian d(Cartesian)/d(GEqOE).
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// get_pYpEq_kernel - 6x6 Jacobians of the GEqOE -> Cartesian map at n GEqOE states.
//
// Given:  eq[n*6]    rows (nu, q1, q2, p1, p2, L), units as for geqoe2rv_kernel
//         n          state count (0 writes nothing)
//         J2, Re, mu model parameters (not validated)
// Returned:
//         jac[n*36]  block i row-major: entry 6*e + c = d(component e)/d(element c),
//                    rows (x, y, z, vx, vy, vz), columns (nu, q1, q2, p1, p2, L),
//                    in the physical units of Re and mu; every entry is written
//
// Notes:
//  1. One Kepler solve (solve_kepler_safeguarded) over the whole batch on reduced
//     longitudes; its non-convergence error (count 1000, outside the elliptic domain
//     only) propagates before any block is written.
//  2. The state is rebuilt with its own evaluation order (the radius is the length of
//     the rebuilt position), so it need not match geqoe2rv_kernel to the last bit.
//  3. No numeric guards: nu = 0, p1^2 + p2^2 >= 1, or a zero radius or angular
//     momentum give inf/NaN in that state's block only.
void get_pYpEq_kernel(const double* eq, double* jac, std::size_t n, double J2, double Re,
                      double mu);

}  // namespace kelvane_core::geqoe
