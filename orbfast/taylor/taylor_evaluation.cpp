#include "orbfast/taylor/taylor_evaluation.hpp"

#include <algorithm>

namespace kelvane_core::geqoe {

// Packed vectors wider than the baseline instruction set only ever live inside the
// inlined tile loops below, never across a call, so GCC's note that passing them by
// value would change the calling convention does not concern this file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// The state rows (row < 0) or transition row `row` of one block of offsets [b, b + lanes
// of V) of a tile, or of one offset for V = double.
template <class V>
KELVANE_ALWAYS_INLINE void evaluate_row(const TaylorEvaluation& ev, int row, const double* taus,
                                        std::size_t b, std::size_t M, double* states,
                                        double* stm) {
    const V t = lanes::load<V>(taus + b, 1, 0);
    V out[6];
    if (row < 0) {
        ev.state(t, out);
        for (int e = 0; e < 6; ++e) {
            lanes::scatter(states + 6 * b + e, 6, out[e]);
        }
        return;
    }
    ev.transition_row(row, t, out);
    for (int j = 0; j < 6; ++j) {
        lanes::scatter(stm + static_cast<std::size_t>(row * 6 + j) * M + b, 1, out[j]);
    }
}

// The offsets [0, count) of one tile: 2W at a time in two packed registers per value
// (two independent chains of operations per polynomial), the rest one by one. Every value
// is the same IEEE sum whatever the width, so the widths the processor offers give the
// same bits.
template <int W>
KELVANE_ALWAYS_INLINE void evaluate_tile(const TaylorEvaluation& ev, const double* taus,
                                         std::size_t count, std::size_t M, double* states,
                                         double* stm) {
    using V = lanes::Twin<lanes::Packed<W>>;
    std::size_t b = 0;
    for (; b + 2 * W <= count; b += 2 * W) {
        for (int row = -1; row < 6; ++row) evaluate_row<V>(ev, row, taus, b, M, states, stm);
    }
    for (; b < count; ++b) {
        for (int row = -1; row < 6; ++row)
            evaluate_row<double>(ev, row, taus, b, M, states, stm);
    }
}

void evaluate_tile_baseline(const TaylorEvaluation& ev, const double* taus, std::size_t count,
                            std::size_t M, double* states, double* stm) {
    evaluate_tile<2>(ev, taus, count, M, states, stm);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(KELVANE_BASELINE_ISA)
// The same loop compiled for AVX2 when the processor has it: twice the lanes per
// instruction. Only lane-wise additions and multiplications run here (the build never
// contracts them into fused multiply-adds), so the results are the baseline's bits.
__attribute__((target("avx2"))) void evaluate_tile_avx2(const TaylorEvaluation& ev,
                                                        const double* taus, std::size_t count,
                                                        std::size_t M, double* states,
                                                        double* stm) {
    evaluate_tile<4>(ev, taus, count, M, states, stm);
}

bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

}  // namespace

void TaylorEvaluation::evaluate(const double* dt, std::size_t M, double* states,
                                double* stm) const {
    // Offsets go in tiles so that each tile writes 36 contiguous pieces of the transition
    // runs; inside a tile the polynomials of several offsets go through the orders in
    // lockstep, their sums held in registers.
    constexpr std::size_t kTile = 256;
    double taus[kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t count = std::min(kTile, M - k0);
        for (std::size_t b = 0; b < count; ++b) {
            taus[b] = tau(dt[k0 + b]);
        }
#if defined(__GNUC__) && defined(__x86_64__) && !defined(KELVANE_BASELINE_ISA)
        if (has_avx2()) {
            evaluate_tile_avx2(*this, taus, count, M, states + 6 * k0, stm + k0);
            continue;
        }
#endif
        evaluate_tile_baseline(*this, taus, count, M, states + 6 * k0, stm + k0);
    }
}

}  // namespace kelvane_core::geqoe
