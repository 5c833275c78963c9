// Covariance propagation by transition matrices, and the radial / along-track /
// cross-track (RTN) frame of a reference trajectory.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// propagate_covariance_kernel - P_k = PHI_k P0 PHI_k^T for n states at m times.
//
// Given:  phi[n*36*m]  transition matrices in propagate_many's layout: entry [s, i, j, k]
//                      at ((s*6 + i)*6 + j)*m + k
//         p0[n0*36]    initial covariances (6, 6), row-major; n0 is 1 (one P0 shared by
//                      every state) or n
//         n, m         state and time counts
//         shared       whether p0 holds one matrix for all states
// Returned:
//         p[n*m*36]    covariances, entry [s, k, i, j] at ((s*m + k)*6 + i)*6 + j
//
// Notes:
//  1. The upper triangle is computed and mirrored, so every P_k is exactly symmetric
//     (P0 itself is not checked for symmetry: its transpose-average is what propagates).
//  2. NaN in phi or p0 (a state that could not be propagated) gives NaN in its results.
void propagate_covariance_kernel(const double* phi, const double* p0, double* p, std::size_t n,
                                 std::size_t m, bool shared);

// rtn_basis - the rows R, T, N of the RTN frame of the state ref (x, y, z, vx, vy, vz):
// R along the position, N along the angular momentum r x v, T = N x R (along the
// velocity's direction for a circular orbit). Returns false (basis unset) where r = 0,
// h = 0 or an entry is not finite.
bool rtn_basis(const double* ref, double basis[9]);

// rtn_difference_kernel - the differences y - ref of n state pairs in the RTN frame of
// each ref: position and velocity differences each rotated by the same basis (no
// frame-rotation term: components of the inertial difference).
//
// Given:  y[n*6], ref[n*6]   rows (x, y, z, vx, vy, vz)
// Returned:
//         out[n*6]           rows (dR, dT, dN, dvR, dvT, dvN); NaN where rtn_basis fails
void rtn_difference_kernel(const double* y, const double* ref, double* out, std::size_t n);

// rtn_covariance_kernel - T P T^T for n covariances (6, 6), T = diag(B, B) with B the
// RTN basis of each ref; exactly symmetric (upper triangle mirrored), NaN where
// rtn_basis fails.
void rtn_covariance_kernel(const double* p, const double* ref, double* out, std::size_t n);

}  // namespace kelvane_core::geqoe
