#include "orbfast/taylor/evaluate_taylor.hpp"

#include <algorithm>
#include <stdexcept>

#include "orbfast/taylor/first_order_evaluation.hpp"

namespace kelvane_core::geqoe {

void check_evaluation_order(const PreparedTaylorCoefficients& record) {
    if (record.order != 1) {
        throw std::runtime_error("C++ staged propagator currently supports order=1 only.");
    }
}

void evaluate_taylor(const PreparedTaylorCoefficients& record, const double* dt, std::size_t M,
                     double* states, double* stm, double* coeff) {
    check_evaluation_order(record);
    const FirstOrderEvaluation ev(record);
    const double T = ev.time_unit();

    // Offsets go in tiles: each offset's tau is divided out once, and each tile writes 36
    // short contiguous pieces of the transition runs rather than 36 interleaved streams.
    constexpr std::size_t kTile = 256;
    double tau[kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t nb = std::min(kTile, M - k0);
        for (std::size_t b = 0; b < nb; ++b) {
            tau[b] = ev.tau(dt[k0 + b]);
        }
        for (std::size_t b = 0; b < nb; ++b) {
            ev.state(tau[b], states + 6 * (k0 + b));
        }
        for (int j = 0; j < 6; ++j) {
            double* run = stm + static_cast<std::size_t>(j) * M + k0;
            const double v = ev.transition(0, j, 0.0);
            for (std::size_t b = 0; b < nb; ++b) {
                run[b] = v;
            }
        }
        // The loops below are transition(i, j, tau) unrolled by case.
        for (int i = 1; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double* run = stm + static_cast<std::size_t>(i * 6 + j) * M + k0;
                const double Rij = ev.rate_jacobian(i, j);
                if (j == 0) {
                    for (std::size_t b = 0; b < nb; ++b) {
                        run[b] = (Rij * tau[b]) * T;
                    }
                } else if (j == i) {
                    for (std::size_t b = 0; b < nb; ++b) {
                        run[b] = Rij * tau[b] + 1.0;
                    }
                } else {
                    for (std::size_t b = 0; b < nb; ++b) {
                        run[b] = Rij * tau[b];
                    }
                }
            }
        }
    }

    for (int e = 0; e < 6; ++e) {
        for (int m = 0; m < record.order; ++m) {
            coeff[e * record.order + m] = record.taylor_table[e][m];
        }
    }
}

}  // namespace kelvane_core::geqoe
