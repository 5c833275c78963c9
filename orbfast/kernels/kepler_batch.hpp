// The generalised Kepler equations of a batch of GEqOE states, solved in one call, and the
// driver that runs a closed form over the solved states.
#pragma once

#include <cstddef>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/scratch.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"
#include "orbfast/kernels/solve_kepler_safeguarded.hpp"

namespace kelvane_core::geqoe {

// KeplerBatch - gathers (reduced L, p1, p2) of n states into contiguous columns and
// solves them with one solve_kepler_safeguarded call.
//
// Notes:
//  1. One call over the whole batch matters for the bits: the solver sweeps every
//     element until the slowest converges, so splitting a batch changes last bits.
//  2. solve() throws the solver's non-convergence error (count 1000) only for a state
//     outside the elliptic domain (p1^2 + p2^2 >= 1) whose sweeps cannot converge;
//     callers rely on it coming before any output is written.
class KeplerBatch {
public:
    explicit KeplerBatch(std::size_t n) : n_(n), scratch_(4 * n) {}

    // State i: its generalised mean longitude (reduced here) and p1, p2.
    void set(std::size_t i, double L, double p1, double p2) {
        double* lam = scratch_.get();
        lam[i] = reduce_longitude(L);
        lam[n_ + i] = p1;
        lam[2 * n_ + i] = p2;
    }

    // K of every state, valid while the batch lives. Every state must have been set.
    const double* solve() {
        double* lam = scratch_.get();
        double* K = lam + 3 * n_;
        solve_kepler_safeguarded(lam, lam + n_, lam + 2 * n_, K, n_);
        return K;
    }

    // K of every state if the solver's sweeps converge for the whole batch together
    // within max_sweeps (the K solve() then gives too), else null; never throws.
    const double* solve_together(int max_sweeps = kKeplerMaxIter) {
        double* lam = scratch_.get();
        double* K = lam + 3 * n_;
        return kepler_sweeps(lam, lam + n_, lam + 2 * n_, K, n_, kKeplerTol, max_sweeps)
                   ? K
                   : nullptr;
    }

private:
    std::size_t n_;
    Scratch<256> scratch_;
};

// for_each_solved_state - solve the Kepler equations of the n GEqOE rows eq[n*6] in one
// batch, then call body(i, e, K) for every state: e[6] are the state's elements and K
// its solution, as V = lanes::Batch for four states in lockstep or as V = double (see
// lanes::in_lockstep).
//
// Notes:
//  1. Throws the solver's non-convergence error (KeplerBatch, note 2) before body runs
//     once, so a failed call writes no output.
template <class Body>
inline void for_each_solved_state(const double* eq, std::size_t n, Body&& body) {
    KeplerBatch kepler(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        kepler.set(i, e[5], e[3], e[4]);
    }
    const double* const Ks = kepler.solve();
    lanes::in_lockstep(n, [&](std::size_t i, auto tag) {
        using V = decltype(tag);
        V e[6];
        for (int c = 0; c < 6; ++c) {
            e[c] = lanes::load<V>(eq + 6 * i, 6, c);
        }
        body(i, e, lanes::load<V>(Ks + i, 1, 0));
    });
}

}  // namespace kelvane_core::geqoe
