// Generalised Kepler equation solver: L = K + p1*cos K - p2*sin K, solved for K.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// The solver's defaults: the bound on |Newton step| (rad) and the sweep limit.
inline constexpr double kKeplerTol = 1e-14;
inline constexpr int kKeplerMaxIter = 1000;

// kepler_sweeps - the Newton sweeps of solve_kep_gen_kernel, without its error.
//
// Given:  Lr[n], p1[n], p2[n], n, tol, max_iter  as solve_kep_gen_kernel
// Returned:
//         K[n]      as solve_kep_gen_kernel when the sweeps converge; unspecified else
//         (function value) whether a sweep converged for every element within max_iter
//
// Notes:
//  1. Each element's iterates depend on that element alone, and its Newton map is a
//     fixed function of K. So once an element's K repeats exactly, with no step of the
//     repeating run below tol, that element never converges again and neither does
//     the batch: the sweeps stop there and return false, instead of running on to
//     max_iter. This only shortens calls that are bound to fail; K of a call that
//     converges is unchanged to the bit. (Checked only after the first sweeps, where
//     calls that converge have long done so, so it costs them nothing.)
//  2. Allocates 12 bytes per element, once, when the first sweeps have not converged.
bool kepler_sweeps(const double* Lr, const double* p1, const double* p2, double* K,
                   std::size_t n, double tol = kKeplerTol, int max_iter = kKeplerMaxIter);

// throw_kepler_not_converged - the solver's error, with the sweep limit in its message.
[[noreturn]] void throw_kepler_not_converged(int max_iter = kKeplerMaxIter);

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
//     and at once when max_iter <= 0, even for n = 0. A call that cannot converge
//     throws as soon as that is certain (kepler_sweeps, note 1).
//  4. Near |p| = 1 the iteration can settle into a cycle at the rounding floor whose
//     steps stay above tol, and fail although the equation has its one root; the
//     internal callers use solve_kepler_safeguarded() instead.
void solve_kep_gen_kernel(const double* Lr, const double* p1, const double* p2, double* K,
                          std::size_t n, double tol = kKeplerTol,
                          int max_iter = kKeplerMaxIter);

}  // namespace kelvane_core::geqoe
