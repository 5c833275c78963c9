// The generalised Kepler equations of a batch of GEqOE states, solved in one call.
#pragma once

#include <cstddef>

#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/scratch.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::geqoe {

// KeplerBatch - gathers (reduced L, p1, p2) of n states into contiguous columns and
// solves them with one solve_kep_gen_kernel call at its defaults.
//
// Notes:
//  1. One call over the whole batch matters for the bits: the solver sweeps every
//     element until the slowest converges, so splitting a batch changes last bits.
//  2. solve() throws the solver's non-convergence error (count 1000); callers rely on
//     it coming before any output is written.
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
        solve_kep_gen_kernel(lam, lam + n_, lam + 2 * n_, K, n_);
        return K;
    }

private:
    std::size_t n_;
    Scratch<256> scratch_;
};

}  // namespace kelvane_core::geqoe
