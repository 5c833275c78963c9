#include "orbfast/taylor/cartesian_propagation.hpp"

#include <algorithm>

#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/evaluate_taylor.hpp"
#include "orbfast/taylor/prepare_taylor_coefficients.hpp"
#include "orbfast/taylor/product6.hpp"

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

// The chain at one offset (V = double) or several in lockstep (V = lanes::Batch): the
// Cartesian state pos[3], vel[3] and the Cartesian transition matrix C[36] = (J . Phi) .
// P0, or J . Phi when P0 is null, where J = d(Cartesian)/d(GEqOE) and Phi the GEqOE
// transition matrix at the propagated state.
template <class V>
inline void chain_offset(const TaylorEvaluation& ev, const V& tau, const V& K,
                         const ChainConstants& cst, const double* P0, V* pos, V* vel, V* C) {
    V eq[6];
    ev.state(tau, eq);
    geqoe2rv_state(eq, K, cst.map, pos, vel);

    V J[36];
    get_pYpEq_state(eq, K, cst.jac, J);
    V Phi[36];
    for (int i = 0; i < 6; ++i) {
        ev.transition_row(i, tau, Phi + 6 * i);
    }

    if (P0 == nullptr) {
        product6(J, Phi, C);
        return;
    }
    V A[36];
    product6(J, Phi, A);
    product6(A, P0, C);
}

}  // namespace

// The chain is the GEqOE evaluation, then geqoe2rv_kernel and get_pYpEq_kernel on the
// propagated states, then the products per offset. It is evaluated here offset by offset
// with the same per-state code, after one Kepler solve over the whole batch: both kernels
// would gather the same reduced longitudes and (p1, p2) from the same states and run the
// same solve, so one solve gives both exactly the K they would have found. Nothing per
// offset is kept beyond the solve's columns.
void cartesian_chain(const TaylorEvaluation& ev, double J2, double Re, double mu,
                     const double* P0, const double* tspan, std::size_t M, double* states,
                     double* stm, std::size_t stride, const double* K) {
    const ChainConstants cst{InverseMapConstants(J2, Re, mu),
                             InverseJacobianConstants(J2, Re, mu)};

    // Kepler equations of every propagated state, one solve over the batch (unless the
    // caller made it). Throws before any output is written.
    KeplerBatch kepler(K ? 0 : M);
    if (!K) {
        for (std::size_t k = 0; k < M; ++k) {
            double eq[6];
            ev.state(ev.tau(tspan[k]), eq);
            kepler.set(k, eq[5], eq[3], eq[4]);
        }
    }
    const double* const Ks = K ? K : kepler.solve();

    // Offsets go in tiles so that the 36 transition runs are written in contiguous
    // pieces; inside a tile, several offsets at a time in lockstep (see lanes.hpp).
    constexpr std::size_t kTile = 64;
    double taus[kTile];
    double tile[36][kTile];
    for (std::size_t k0 = 0; k0 < M; k0 += kTile) {
        const std::size_t count = std::min(kTile, M - k0);
        for (std::size_t b = 0; b < count; ++b) {
            taus[b] = ev.tau(tspan[k0 + b]);
        }
        lanes::in_lockstep(count, [&](std::size_t b, auto tag) {
            using V = decltype(tag);
            const std::size_t k = k0 + b;
            V pos[3];
            V vel[3];
            V C[36];
            chain_offset(ev, lanes::load<V>(taus + b, 1, 0), lanes::load<V>(Ks + k, 1, 0), cst,
                         P0, pos, vel, C);
            // Rows of six: the three position then the three velocity components.
            for (int c = 0; c < 3; ++c) {
                lanes::scatter(states + 6 * k + c, 6, pos[c]);
                lanes::scatter(states + 6 * k + 3 + c, 6, vel[c]);
            }
            for (int e = 0; e < 36; ++e) {
                lanes::scatter(tile[e] + b, 1, C[e]);
            }
        });
        for (int e = 0; e < 36; ++e) {
            std::copy(tile[e], tile[e] + count,
                      stm + static_cast<std::size_t>(e) * stride + k0);
        }
    }
}

void evaluate_cart_taylor(const PreparedTaylorCoefficients& record, const double* peq_py_0,
                          const double* tspan, std::size_t M, double* states, double* stm) {
    cartesian_chain(TaylorEvaluation(coefficient_view(record)), record.J2, record.Re, record.mu,
                    peq_py_0, tspan, M, states, stm, M);
}

}  // namespace kelvane_core::geqoe
