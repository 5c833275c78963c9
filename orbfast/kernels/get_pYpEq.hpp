// Analytic Jacobian d(Cartesian)/d(GEqOE).
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// get_pYpEq_kernel - 6x6 Jacobians of the GEqOE -> Cartesian map at n GEqOE states.
//
// Given:  eq[n*6]    rows (nu, q1, q2, p1, p2, L)
//         n          state count
//         J2, Re, mu model parameters
// Returned:
//         jac[n*36]  block i row-major: entry 6*e + c = d(component e)/d(element c),
//                    rows (x, y, z, vx, vy, vz), columns (nu, q1, q2, p1, p2, L)
//
// Notes:
//  1. One Kepler solve over the whole batch on reduced longitudes; its non-convergence
//     error (count 1000) propagates before any block is written.
void get_pYpEq_kernel(const double* eq, double* jac, std::size_t n, double J2, double Re,
                      double mu);

}  // namespace kelvane_core::geqoe
