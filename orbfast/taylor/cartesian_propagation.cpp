#include "orbfast/taylor/cartesian_propagation.hpp"

#include <algorithm>

#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/evaluate_taylor.hpp"
#include "orbfast/taylor/first_order_evaluation.hpp"
#include "orbfast/taylor/prepare_taylor_coefficients.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<PreparedTaylorCoefficients> prepare_cart_coefficients(const double* y_cart,
                                                                      int order, double J2,
                                                                      double Re, double mu,
                                                                      double* peq_py_0) {
    double eq0[6];
    rv2geqoe_kernel(y_cart, eq0, 1, J2, Re, mu);
    get_pEqpY_kernel(y_cart, peq_py_0, 1, J2, Re, mu);
    return prepare_taylor_coefficients(eq0, order, J2, Re, mu);
}

namespace {

struct ChainConstants {
    InverseMapConstants map;
    InverseJacobianConstants jac;
};

// The chain at one offset (V = double) or four in lockstep (V = Lanes<4>): the Cartesian
// state pos[3], vel[3] and the Cartesian transition matrix C[36] = (J . Phi) . P0, where
// J = d(Cartesian)/d(GEqOE) and Phi the GEqOE transition matrix at the propagated state.
template <class V>
inline void chain_offset(const FirstOrderEvaluation& ev, const V& tau, const V& K,
                         const ChainConstants& cst, const double* P0, V* pos, V* vel, V* C) {
    V eq[6];
    ev.state(tau, eq);
    geqoe2rv_state(eq, K, cst.map, pos, vel);

    V J[36];
    get_pYpEq_state(eq, K, cst.jac, J);
    V Phi[36];
    for (int e = 0; e < 36; ++e) {
        Phi[e] = ev.transition(e / 6, e % 6, tau);
    }

    // Each sum from 0.0 in increasing m; every term is kept, zeros of Phi included (an
    // infinite J entry times 0.0 is NaN, and signed zeros must come out as they do).
    V A[36];
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            V sum = lanes::splat<V>(0.0);
            for (int m = 0; m < 6; ++m) {
                sum = sum + J[6 * i + m] * Phi[6 * m + j];
            }
            A[6 * i + j] = sum;
        }
    }
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            V sum = lanes::splat<V>(0.0);
            for (int m = 0; m < 6; ++m) {
                sum = sum + A[6 * i + m] * P0[6 * m + j];
            }
            C[6 * i + j] = sum;
        }
    }
}

}  // namespace

// The chain is evaluate_taylor, then geqoe2rv_kernel and get_pYpEq_kernel on the
// propagated states, then the two products per offset. It is evaluated here offset by
// offset with the same per-state code, after one Kepler solve over the whole batch:
// both kernels would gather the same reduced longitudes and (p1, p2) from the same
// states and run the same solve, so one solve gives both exactly the K they would have
// found. Nothing per offset is kept beyond the solve's columns.
void evaluate_cart_taylor(const PreparedTaylorCoefficients& record, const double* peq_py_0,
                          const double* tspan, std::size_t M, double* states, double* stm) {
    check_evaluation_order(record);
    const FirstOrderEvaluation ev(record);
    const ChainConstants cst{InverseMapConstants(record.J2, record.Re, record.mu),
                             InverseJacobianConstants(record.J2, record.Re, record.mu)};

    // Kepler equations of every propagated state, one solve over the batch. Throws
    // before any output is written.
    KeplerBatch kepler(M);
    for (std::size_t k = 0; k < M; ++k) {
        double eq[6];
        ev.state(ev.tau(tspan[k]), eq);
        kepler.set(k, eq[5], eq[3], eq[4]);
    }
    const double* const Ks = kepler.solve();

    // Offsets go in tiles so that the 36 transition runs are written in contiguous
    // pieces; inside a tile, four offsets at a time in lockstep (see lanes.hpp).
    constexpr int W = 4;
    using L = lanes::Lanes<W>;
    constexpr std::size_t kTile = 64;
    double tile[36][kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t nb = std::min(kTile, M - k0);
        std::size_t b = 0;
        for (; b + W <= nb; b += W) {
            const std::size_t k = k0 + b;
            L tau;
            for (int w = 0; w < W; ++w) {
                tau.v[w] = ev.tau(tspan[k + w]);
            }
            L pos[3];
            L vel[3];
            L C[36];
            chain_offset(ev, tau, lanes::gather<W>(Ks + k, 1, 0), cst, peq_py_0, pos, vel, C);
            for (int w = 0; w < W; ++w) {
                double* row = states + 6 * (k + w);
                for (int c = 0; c < 3; ++c) {
                    row[c] = pos[c].v[w];
                    row[3 + c] = vel[c].v[w];
                }
                for (int e = 0; e < 36; ++e) {
                    tile[e][b + w] = C[e].v[w];
                }
            }
        }
        for (; b < nb; ++b) {
            const std::size_t k = k0 + b;
            double* row = states + 6 * k;
            double C[36];
            chain_offset(ev, ev.tau(tspan[k]), Ks[k], cst, peq_py_0, row, row + 3, C);
            for (int e = 0; e < 36; ++e) {
                tile[e][b] = C[e];
            }
        }
        for (int e = 0; e < 36; ++e) {
            std::copy(tile[e], tile[e] + nb, stm + static_cast<std::size_t>(e) * M + k0);
        }
    }
}

}  // namespace kelvane_core::geqoe
