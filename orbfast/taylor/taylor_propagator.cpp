#include "orbfast/taylor/taylor_propagator.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/cartesian_propagation.hpp"
#include "orbfast/taylor/polynomial_tiles.hpp"
#include "orbfast/taylor/position_error.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<const TaylorPropagatorRecord> make_taylor_propagator(const double* y,
                                                                     bool cartesian, int order,
                                                                     double J2, double Re,
                                                                     double mu) {
    auto record = std::make_shared<TaylorPropagatorRecord>();
    record->J2 = J2;
    record->Re = Re;
    record->mu = mu;
    record->from_cartesian = cartesian;
    for (int e = 0; e < 6; ++e) {
        record->initial[e] = y[e];
    }
    double eq0[6];
    if (cartesian) {
        rv2geqoe_kernel(y, eq0, 1, J2, Re, mu);
        get_pEqpY_kernel(y, record->peq_py_0, 1, J2, Re, mu);
    } else {
        for (int e = 0; e < 6; ++e) {
            eq0[e] = y[e];
        }
        for (double& p : record->peq_py_0) {
            p = 0.0;
        }
    }
    taylor_series(eq0, order, J2, Re, mu, record->series);
    return record;
}

void propagate_geqoe(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                     double* states, double* stm) {
    TaylorEvaluation(record.series.view()).evaluate(dt, M, states, stm);
}

namespace {

// Whether the Kepler equation of the elements propagated to dt has a solution. Far
// beyond the polynomials' horizon the elements can leave the elliptic domain so far that
// it has none.
bool solvable(const TaylorEvaluation& ev, double dt) {
    double eq[6];
    ev.state(ev.tau(dt), eq);
    KeplerBatch one(1);
    one.set(0, eq[5], eq[3], eq[4]);
    try {
        one.solve();
    } catch (const std::runtime_error&) {
        return false;
    }
    return true;
}

// The Cartesian chain (conversion, Jacobian and products per offset) at the offsets
// dt[M]. Offsets whose Kepler equation has no solution get NaN rows, as do those of any
// state outside the elliptic domain, and the other offsets are evaluated together, so
// that a grid reaching past the horizon still gives every offset it can.
void chain_or_nan(const TaylorPropagatorRecord& record, const TaylorEvaluation& ev,
                  const double* dt, std::size_t M, double* states, double* stm) {
    const double* P0 = record.from_cartesian ? record.peq_py_0 : nullptr;
    try {
        cartesian_chain(ev, record.J2, record.Re, record.mu, P0, dt, M, states, stm);
        return;
    } catch (const std::runtime_error&) {
    }
    std::vector<std::size_t> kept;
    std::vector<double> kept_dt;
    for (std::size_t k = 0; k < M; ++k) {
        if (solvable(ev, dt[k])) {
            kept.push_back(k);
            kept_dt.push_back(dt[k]);
        }
    }
    const std::size_t n = kept.size();
    std::vector<double> kept_states(6 * n);
    std::vector<double> kept_stm(36 * n);
    cartesian_chain(ev, record.J2, record.Re, record.mu, P0, kept_dt.data(), n,
                    kept_states.data(), kept_stm.data());
    std::fill(states, states + 6 * M, std::nan(""));
    std::fill(stm, stm + 36 * M, std::nan(""));
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(&kept_states[6 * i], 6, states + 6 * kept[i]);
        for (std::size_t e = 0; e < 36; ++e) {
            stm[e * M + kept[i]] = kept_stm[e * n + i];
        }
    }
}

}  // namespace

const CartesianSeries& TaylorPropagatorRecord::cartesian() const {
    std::call_once(cartesian_once_, [this] {
        cartesian_series(series, J2, Re, mu, from_cartesian ? peq_py_0 : nullptr, cartesian_);
    });
    return cartesian_;
}

// Order 1 keeps the chain at every offset: its Cartesian results are those of the
// first-order functions to the bit. Higher orders, on batches large enough to repay
// building it, evaluate the Cartesian polynomial wherever it stands for the chain (its
// window, which covers the polynomials' useful horizon on near-circular orbits) and the
// chain elsewhere; the two agree to within 1% of the truncation error.
void propagate_cartesian(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                         double* states, double* stm) {
    const TaylorEvaluation ev(record.series.view());
    if (record.series.order == 1 || M < kCartesianPolynomialBatch) {
        chain_or_nan(record, ev, dt, M, states, stm);
        return;
    }
    const CartesianSeries& cart = record.cartesian();
    const double T = record.series.T;
    std::vector<std::size_t> outside;
    std::vector<double> outside_dt;
    for (std::size_t k = 0; k < M; ++k) {
        if (!(std::fabs(dt[k] / T) <= cart.window)) {
            outside.push_back(k);
            outside_dt.push_back(dt[k]);
        }
    }
    tiles::evaluate(CartesianEvaluation(cart, T), dt, M, states, stm);
    const std::size_t n = outside.size();
    if (n == 0) {
        return;
    }
    std::vector<double> chain_states(6 * n);
    std::vector<double> chain_stm(36 * n);
    chain_or_nan(record, ev, outside_dt.data(), n, chain_states.data(), chain_stm.data());
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(&chain_states[6 * i], 6, states + 6 * outside[i]);
        for (std::size_t e = 0; e < 36; ++e) {
            stm[e * M + outside[i]] = chain_stm[e * n + i];
        }
    }
}

// The truncation error of each element is estimated by the first terms the polynomial
// leaves out, and mapped to a position error through d(position)/d(GEqOE) at the
// propagated state: the map's sensitivity to the elements changes along an eccentric
// orbit (most of all to L, by the speed), so the epoch's would misjudge it. Offsets whose
// elements leave the elliptic domain get an infinite estimate.
void truncation_error(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                      double* err) {
    const TaylorSeries& s = record.series;
    const TaylorEvaluation ev(s.view());
    std::vector<double> states(6 * M);
    std::vector<double> omitted(6 * M);
    for (std::size_t k = 0; k < M; ++k) {
        const double tau = ev.tau(dt[k]);
        ev.state(tau, &states[6 * k]);
        double power = std::pow(tau, s.order);
        double* d = &omitted[6 * k];
        for (int e = 0; e < 6; ++e) d[e] = 0.0;
        for (int m = s.order + 1; m <= s.order + kTruncationOrders; ++m) {
            power = power * tau;
            for (int e = 1; e < 6; ++e) d[e] += s.value[(m - 1) * 6 + e] * power;
        }
    }
    const InverseJacobianConstants cst(record.J2, record.Re, record.mu);
    try {
        for_each_solved_state(states.data(), M,
                              [&](std::size_t i, const auto* e, const auto& K) {
                                  using V = std::decay_t<decltype(K)>;
                                  V d[6];
                                  for (int c = 0; c < 6; ++c) {
                                      d[c] = lanes::load<V>(&omitted[6 * i], 6, c);
                                  }
                                  lanes::scatter(err + i, 1, position_error(e, K, cst, d));
                              });
    } catch (const std::runtime_error&) {
        for (std::size_t k = 0; k < M; ++k) {
            const double* e = &states[6 * k];
            KeplerBatch one(1);
            one.set(0, e[5], e[3], e[4]);
            try {
                err[k] = position_error(e, one.solve()[0], cst, &omitted[6 * k]);
            } catch (const std::runtime_error&) {
                err[k] = HUGE_VAL;
            }
        }
    }
    // Outside the elliptic domain the map has no derivative to weigh the terms with.
    for (std::size_t k = 0; k < M; ++k) {
        if (std::isnan(err[k]) && !std::isnan(dt[k])) {
            err[k] = HUGE_VAL;
        }
    }
}

void physical_coefficients(const TaylorPropagatorRecord& record, double* c) {
    const TaylorSeries& s = record.series;
    const int n = s.order;
    const int width = n + 1;
    for (int e = 0; e < 6; ++e) {
        c[e * width] = e == 0 ? s.y0[0] / s.T : s.y0[e];
        for (int k = 1; k <= n; ++k) {
            c[e * width + k] = e == 0 ? 0.0 : s.value[(k - 1) * 6 + e] / std::pow(s.T, k);
        }
    }
}

}  // namespace kelvane_core::geqoe
