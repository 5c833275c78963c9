#include "orbfast/taylor/taylor_evaluation.hpp"

#include <algorithm>

namespace kelvane_core::geqoe {

namespace {

// How a transition run ends once its polynomial is summed: the nu column is scaled from
// d/d(nu_bar) to d/d(nu), the diagonal adds the identity, the rest stays as it is.
enum class Finish { scale, identity, none };

template <Finish F>
inline double finish(double x, double T) {
    if constexpr (F == Finish::scale) {
        return x * T;
    } else if constexpr (F == Finish::identity) {
        return x + 1.0;
    } else {
        return x;
    }
}

// run[b] = finish(sum over k of c_k tau[b]^k) for one transition entry over a tile, the
// Horner steps of TaylorEvaluation::transition() taken one order at a time across the
// whole tile, so that each step is one tight loop over contiguous offsets.
template <Finish F>
void transition_run(const double* c, int n, const double* tau, std::size_t count, double T,
                    double* run) {
    const double top = c[(n - 1) * 30];
    if (n == 1) {
        for (std::size_t b = 0; b < count; ++b) {
            run[b] = finish<F>(top * tau[b], T);
        }
        return;
    }
    for (std::size_t b = 0; b < count; ++b) {
        run[b] = top * tau[b];
    }
    for (int k = n - 1; k >= 2; --k) {
        const double ck = c[(k - 1) * 30];
        for (std::size_t b = 0; b < count; ++b) {
            run[b] = (run[b] + ck) * tau[b];
        }
    }
    const double c1 = c[0];
    for (std::size_t b = 0; b < count; ++b) {
        run[b] = finish<F>((run[b] + c1) * tau[b], T);
    }
}

}  // namespace

void TaylorEvaluation::evaluate(const double* dt, std::size_t M, double* states,
                                double* stm) const {
    // Offsets go in tiles: each offset's tau is divided out once, and each tile writes 36
    // short contiguous pieces of the transition runs rather than 36 interleaved streams.
    constexpr std::size_t kTile = 256;
    double taus[kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t count = std::min(kTile, M - k0);
        for (std::size_t b = 0; b < count; ++b) {
            taus[b] = tau(dt[k0 + b]);
        }
        for (std::size_t b = 0; b < count; ++b) {
            state(taus[b], states + 6 * (k0 + b));
        }
        for (int j = 0; j < 6; ++j) {
            std::fill_n(stm + static_cast<std::size_t>(j) * M + k0, count, j == 0 ? 1.0 : 0.0);
        }
        for (int i = 1; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double* run = stm + static_cast<std::size_t>(i * 6 + j) * M + k0;
                const double* c = partial_ + entry(i, j);
                if (j == 0) {
                    transition_run<Finish::scale>(c, n_, taus, count, T_, run);
                } else if (j == i) {
                    transition_run<Finish::identity>(c, n_, taus, count, T_, run);
                } else {
                    transition_run<Finish::none>(c, n_, taus, count, T_, run);
                }
            }
        }
    }
}

}  // namespace kelvane_core::geqoe
