// The loop that evaluates staged polynomials at many offsets: states (M, 6) and
// transition runs (6, 6, M), several offsets at a time in packed registers, with an AVX2
// copy of the loop chosen at run time where the processor has it (the same bits: only
// lane-wise additions and multiplications run in it, never contracted into fused
// multiply-adds by this build).
#pragma once

#include <algorithm>
#include <cstddef>

#include "orbfast/kernels/lanes.hpp"

namespace kelvane_core::geqoe::tiles {

// Rows is any evaluation with
//   double tau(double dt) const;                           the normalised offset
//   template <class V> void row(int r, const V& tau, V* out) const;
// writing out[6]: the state for r = -1, row r of the transition matrix for r = 0..5.

// One block of offsets [b, b + lanes of V) of a tile, or one offset for V = double.
template <class V, class Rows>
KELVANE_ALWAYS_INLINE void block(const Rows& rows, const double* taus, std::size_t b,
                                 std::size_t M, double* states, double* stm) {
    const V t = lanes::load<V>(taus + b, 1, 0);
    for (int r = -1; r < 6; ++r) {
        V out[6];
        rows.row(r, t, out);
        for (int j = 0; j < 6; ++j) {
            if (r < 0) {
                lanes::scatter(states + 6 * b + j, 6, out[j]);
            } else {
                lanes::scatter(stm + static_cast<std::size_t>(r * 6 + j) * M + b, 1, out[j]);
            }
        }
    }
}

// The offsets [0, count) of one tile: 2W at a time in two packed registers per value
// (two independent chains of operations per polynomial), the rest one by one.
template <int W, class Rows>
KELVANE_ALWAYS_INLINE void tile(const Rows& rows, const double* taus, std::size_t count,
                                std::size_t M, double* states, double* stm) {
    using V = lanes::Twin<lanes::Packed<W>>;
    std::size_t b = 0;
    for (; b + 2 * W <= count; b += 2 * W) {
        block<V>(rows, taus, b, M, states, stm);
    }
    for (; b < count; ++b) {
        block<double>(rows, taus, b, M, states, stm);
    }
}

template <class Rows>
void tile_baseline(const Rows& rows, const double* taus, std::size_t count, std::size_t M,
                   double* states, double* stm) {
    tile<2>(rows, taus, count, M, states, stm);
}

#if defined(__GNUC__) && defined(__x86_64__) && !defined(KELVANE_BASELINE_ISA)
template <class Rows>
__attribute__((target("avx2"))) void tile_avx2(const Rows& rows, const double* taus,
                                               std::size_t count, std::size_t M, double* states,
                                               double* stm) {
    tile<4>(rows, taus, count, M, states, stm);
}
#endif

// evaluate - states[M*6] and stm (entry [i][j][k] at (i*6 + j)*stride + k, stride >= M:
// the runs of a larger array, of which these offsets are a piece) of `rows` at the offsets
// dt[M]. Offsets go in tiles so that each tile writes 36 contiguous pieces of the
// transition runs.
template <class Rows>
void evaluate(const Rows& rows, const double* dt, std::size_t M, double* states, double* stm,
              std::size_t stride) {
    constexpr std::size_t kTile = 256;
    double taus[kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t count = std::min(kTile, M - k0);
        for (std::size_t b = 0; b < count; ++b) {
            taus[b] = rows.tau(dt[k0 + b]);
        }
#if defined(__GNUC__) && defined(__x86_64__) && !defined(KELVANE_BASELINE_ISA)
        if (lanes::has_avx2()) {
            tile_avx2(rows, taus, count, stride, states + 6 * k0, stm + k0);
            continue;
        }
#endif
        tile_baseline(rows, taus, count, stride, states + 6 * k0, stm + k0);
    }
}

}  // namespace kelvane_core::geqoe::tiles
