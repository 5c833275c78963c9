// Generalised Kepler equation solver: L = K + p1*cos K - p2*sin K, solved for K.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// solve_kep_gen_kernel - vectorised Newton-Raphson for the generalised Kepler equation.
//
// Given:  Lr[n]     generalised mean longitude (rad), used as given (no reduction)
//         p1[n]     first component of the generalised Laplace vector (-)
//         p2[n]     second component (-)
//         n         element count
//         tol       bound on |Newton step| (rad) for an element to count as converged
//         max_iter  largest number of sweeps
// Returned:
//         K[n]      generalised eccentric longitude (rad); uninitialised on entry,
//                   also the iteration state, unspecified after a throw
//
// Notes:
//  1. Every sweep updates every element in index order; the batch stops at the first
//     sweep in which all elements converged, so an element's last bits can depend on
//     the slowest element of the call.
//  2. |derivative| < 1e-15 is replaced by +1e-15. Comparisons are ordered: a NaN step
//     (or NaN tol) counts as converged, so NaN inputs give NaN without an error.
//  3. Throws std::runtime_error("Newton-Raphson solver failed to converge within
//     <max_iter> iterations in solve_kep_gen.") when max_iter sweeps do not converge,
//     and at once when max_iter <= 0, even for n = 0.
void solve_kep_gen_kernel(const double* Lr, const double* p1, const double* p2, double* K,
                          std::size_t n, double tol = 1e-14, int max_iter = 1000);

}  // namespace kelvane_core::geqoe
