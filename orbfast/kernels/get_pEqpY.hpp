// Analytic Jacobian d(GEqOE)/d(Cartesian).
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// get_pEqpY_kernel - 6x6 Jacobians of the Cartesian -> GEqOE map at n Cartesian states.
//
// Given:  y[n*6]     rows (x, y, z, vx, vy, vz)
//         n          state count
//         J2, Re, mu model parameters
// Returned:
//         jac[n*36]  block i row-major: entry 6*e + c = d(element e)/d(component c),
//                    rows (nu, q1, q2, p1, p2, L), columns (x, y, z, vx, vy, vz),
//                    physical units; the L row is that of the unreduced L
//
// Notes:
//  1. No guards, never throws; degenerate states give inf/NaN in their own block.
void get_pEqpY_kernel(const double* y, double* jac, std::size_t n, double J2, double Re,
                      double mu);

}  // namespace kelvane_core::geqoe
