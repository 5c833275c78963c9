#include "orbfast/taylor/taylor_propagator.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/cartesian_propagation.hpp"
#include "orbfast/taylor/mirror.hpp"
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
    record->mirrored = cartesian && retrograde(y);
    for (int e = 0; e < 6; ++e) {
        record->initial[e] = y[e];
    }
    double eq0[6];
    if (cartesian) {
        double prograde[6];
        std::copy_n(y, 6, prograde);
        if (record->mirrored) {
            mirror_states(prograde, 1);
        }
        rv2geqoe_kernel(prograde, eq0, 1, J2, Re, mu);
        get_pEqpY_kernel(prograde, record->peq_py_0, 1, J2, Re, mu);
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
                     double* states, double* stm, std::size_t stride) {
    TaylorEvaluation(record.series.view()).evaluate(dt, M, states, stm, stride);
}

namespace {

// Sweeps in which the Kepler solve of a batch that holds states outside the elliptic
// domain must converge for the batch to be solved whole. A batch that converges at all
// does so within a handful (those states too, where they converge: NaN or overflowing
// elements at once); past this many, the states outside are set aside, so that an offset
// beyond the horizon costs a few times one inside it instead of a thousand sweeps.
constexpr int kQuickSweeps = 16;

// The elements propagated to each offset dt[M], states[M*6], gathered for one Kepler
// solve, with the offsets whose elements are inside the elliptic domain (p1^2 + p2^2 < 1,
// so not NaN either): far beyond the polynomials' horizon they leave it, and the map to
// Cartesian form has no value there.
struct PropagatedStates {
    std::vector<double> states;
    std::vector<std::size_t> inside;  // in increasing order
    bool finite_outside = false;      // some state outside the domain has finite p1, p2
    KeplerBatch kepler;

    PropagatedStates(const TaylorEvaluation& ev, const double* dt, std::size_t M)
        : states(6 * M), kepler(M) {
        for (std::size_t k = 0; k < M; ++k) {
            double* e = &states[6 * k];
            ev.state(ev.tau(dt[k]), e);
            if (e[3] * e[3] + e[4] * e[4] < 1.0) {
                inside.push_back(k);
            } else {
                finite_outside = finite_outside || (std::isfinite(e[3]) && std::isfinite(e[4]));
            }
            kepler.set(k, e[5], e[3], e[4]);
        }
    }

    // K of all M states solved as one batch, as they always were, or null where they
    // are not: when none is outside the domain with finite p1, p2 (NaN states converge
    // at once and leave the others' sweeps alone), KeplerBatch::solve(), or with
    // `safeguarded` false its solve_together(); else only solve_together() in
    // kQuickSweeps. The offsets inside the domain then take their K from it, and those
    // outside are set aside either way.
    const double* solve_whole(bool safeguarded) {
        if (finite_outside) {
            return kepler.solve_together(kQuickSweeps);
        }
        return safeguarded ? kepler.solve() : kepler.solve_together();
    }
};

// The Cartesian chain (conversion, Jacobian and products per offset) at the offsets
// dt[M]. A grid reaching past the horizon still gives every offset it can: offsets
// whose propagated elements leave the elliptic domain get NaN rows at the cost of
// their polynomials (and at most kQuickSweeps Kepler sweeps), and the others are
// evaluated as usual.
void chain_or_nan(const TaylorPropagatorRecord& record, const TaylorEvaluation& ev,
                  const double* dt, std::size_t M, double* states, double* stm,
                  std::size_t stride) {
    const double* P0 = record.from_cartesian ? record.peq_py_0 : nullptr;
    PropagatedStates propagated(ev, dt, M);
    const double* const K = propagated.solve_whole(true);
    const std::size_t n = propagated.inside.size();
    if (n == M) {
        cartesian_chain(ev, record.J2, record.Re, record.mu, P0, dt, M, states, stm, stride, K);
        return;
    }
    std::vector<double> kept_dt(n);
    std::vector<double> kept_K(n);
    for (std::size_t i = 0; i < n; ++i) {
        kept_dt[i] = dt[propagated.inside[i]];
        kept_K[i] = K ? K[propagated.inside[i]] : 0.0;
    }
    std::vector<double> kept_states(6 * n);
    std::vector<double> kept_stm(36 * n);
    cartesian_chain(ev, record.J2, record.Re, record.mu, P0, kept_dt.data(), n,
                    kept_states.data(), kept_stm.data(), n, K ? kept_K.data() : nullptr);
    std::fill(states, states + 6 * M, std::nan(""));
    for (std::size_t e = 0; e < 36; ++e) std::fill_n(stm + e * stride, M, std::nan(""));
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = propagated.inside[i];
        std::copy_n(&kept_states[6 * i], 6, states + 6 * k);
        for (std::size_t e = 0; e < 36; ++e) {
            stm[e * stride + k] = kept_stm[e * n + i];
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

namespace {

// Order 1 keeps the chain at every offset: its Cartesian results are those of the
// first-order functions to the bit. Higher orders, on batches large enough to repay
// building it, evaluate the Cartesian polynomial wherever it stands for the chain (its
// window, which covers the polynomials' useful horizon on near-circular orbits) and the
// chain elsewhere; the two agree to within 1% of the truncation error. The results are in
// the frame the series was made in (the mirror's, for a mirrored record).
void cartesian_in_series_frame(const TaylorPropagatorRecord& record, const double* dt,
                               std::size_t M, double* states, double* stm, std::size_t stride) {
    const TaylorEvaluation ev(record.series.view());
    if (record.series.order == 1 || M < kCartesianPolynomialBatch) {
        chain_or_nan(record, ev, dt, M, states, stm, stride);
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
    tiles::evaluate(CartesianEvaluation(cart, T), dt, M, states, stm, stride);
    const std::size_t n = outside.size();
    if (n == 0) {
        return;
    }
    std::vector<double> chain_states(6 * n);
    std::vector<double> chain_stm(36 * n);
    chain_or_nan(record, ev, outside_dt.data(), n, chain_states.data(), chain_stm.data(), n);
    for (std::size_t i = 0; i < n; ++i) {
        std::copy_n(&chain_states[6 * i], 6, states + 6 * outside[i]);
        for (std::size_t e = 0; e < 36; ++e) {
            stm[e * stride + outside[i]] = chain_stm[e * n + i];
        }
    }
}

}  // namespace

void propagate_cartesian(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                         double* states, double* stm, std::size_t stride) {
    cartesian_in_series_frame(record, dt, M, states, stm, stride);
    if (record.mirrored) {
        mirror_states(states, M);
        mirror_transitions(stm, M, stride);
    }
}

// The truncation error of each element is estimated by the first terms the polynomial
// leaves out, and mapped to a position error through d(position)/d(GEqOE) at the
// propagated state: the map's sensitivity to the elements changes along an eccentric
// orbit (most of all to L, by the speed), so the epoch's would misjudge it. Offsets whose
// elements leave the elliptic domain get an infinite estimate without a Kepler solve.
void truncation_error(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                      double* err) {
    const TaylorSeries& s = record.series;
    const TaylorEvaluation ev(s.view());
    PropagatedStates propagated(ev, dt, M);
    const std::size_t n = propagated.inside.size();
    // Rows of the offsets inside the domain: their elements and omitted terms.
    std::vector<double> eq(6 * n);
    std::vector<double> omitted(6 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = propagated.inside[i];
        std::copy_n(&propagated.states[6 * k], 6, &eq[6 * i]);
        const double tau = ev.tau(dt[k]);
        double power = std::pow(tau, s.order);
        double* d = &omitted[6 * i];
        for (int e = 0; e < 6; ++e) d[e] = 0.0;
        for (int m = s.order + 1; m <= s.order + kTruncationOrders; ++m) {
            power = power * tau;
            for (int e = 1; e < 6; ++e) d[e] += s.value[(m - 1) * 6 + e] * power;
        }
    }
    const InverseJacobianConstants cst(record.J2, record.Re, record.mu);
    // One Kepler solve for all offsets where its sweeps converge together; else each
    // offset is solved alone, as the estimate always did when a batch failed, so that
    // its bits are kept.
    const double* const Ks = propagated.solve_whole(false);
    std::vector<double> kept_err(n);
    if (Ks != nullptr) {
        std::vector<double> kept_K(n);
        for (std::size_t i = 0; i < n; ++i) {
            kept_K[i] = Ks[propagated.inside[i]];
        }
        lanes::in_lockstep(n, [&](std::size_t i, auto tag) {
            using V = decltype(tag);
            V e[6];
            V d[6];
            for (int c = 0; c < 6; ++c) {
                e[c] = lanes::load<V>(&eq[6 * i], 6, c);
                d[c] = lanes::load<V>(&omitted[6 * i], 6, c);
            }
            const V K = lanes::load<V>(&kept_K[i], 1, 0);
            lanes::scatter(&kept_err[i], 1, position_error(e, K, cst, d));
        });
    } else {
        for (std::size_t i = 0; i < n; ++i) {
            const double* e = &eq[6 * i];
            KeplerBatch one(1);
            one.set(0, e[5], e[3], e[4]);
            kept_err[i] = position_error(e, one.solve()[0], cst, &omitted[6 * i]);
        }
    }
    std::fill(err, err + M, std::nan(""));
    for (std::size_t i = 0; i < n; ++i) {
        err[propagated.inside[i]] = kept_err[i];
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
