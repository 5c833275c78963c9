// The Kepler solve of every internal caller: the solver's own sweeps wherever they
// converge, a safeguarded root inside the elliptic domain where they cannot.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// solve_kepler_safeguarded - K of the n equations Lr = K + p1*cos K - p2*sin K.
//
// Given:  Lr[n], p1[n], p2[n]  as solve_kep_gen_kernel (Lr already reduced by the caller)
//         n                    element count
// Returned:
//         K[n]                 generalised eccentric longitude (rad)
//
// Notes:
//  1. First the sweeps of solve_kep_gen_kernel at its defaults, over the whole batch:
//     when they converge, K is theirs to the bit.
//  2. When they cannot (they stop as soon as that is certain, see kepler_sweeps), every
//     element is swept alone. Those that converge alone are swept again as one batch of
//     their own, so that their K is what a call without the others gives (if that batch
//     cannot converge either, each keeps its K from alone). Each of the others gets
//     kepler_bracketed_root(), whose residual is at rounding level.
//  3. The others are all inside the elliptic domain (p1^2 + p2^2 < 1) or the call
//     throws the solver's non-convergence error (count 1000), K then unspecified: the
//     safeguard covers the bound orbits, where the equation has its one root, and
//     outside them the solver fails as it always has. Never throws inside the domain.
//  4. NaN or infinite inputs give NaN for their element, as from the solver.
void solve_kepler_safeguarded(const double* Lr, const double* p1, const double* p2, double* K,
                              std::size_t n);

}  // namespace kelvane_core::geqoe
