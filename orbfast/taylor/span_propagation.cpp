#include "orbfast/taylor/span_propagation.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "orbfast/kernels/geqoe2rv.hpp"
#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/cartesian_propagation.hpp"
#include "orbfast/taylor/product6.hpp"
#include "orbfast/taylor/taylor_step.hpp"

namespace kelvane_core::geqoe {

namespace {

// The smallest tol a step can be held to, as a fraction of the orbit's size: a few ulps
// more than the rounding of one conversion of its position. The truncation estimate
// alone keeps falling with the step, so a tol below this would be met by ever more,
// ever shorter steps (without end for tol near the smallest doubles) that the rounding
// of each step swamps anyway.
constexpr double kResolvedFraction = 16.0 * DBL_EPSILON;

void fill_nan(std::size_t M, double* states, double* stm) {
    std::fill(states, states + 6 * M, std::nan(""));
    if (stm != nullptr) {
        std::fill(stm, stm + 36 * M, std::nan(""));
    }
}

// The outputs idx[0..n) of one step, at offsets w.dt from its anchor: Cartesian states,
// and with B = d(anchor GEqOE)/d(y0) the matrices d(output)/d(y0), scattered to their
// places in the results.
void step_outputs(const TaylorEvaluation& ev, const SpanSettings& s, const std::size_t* idx,
                  std::size_t n, std::size_t M, const double* B, double* states, double* stm,
                  SpanWorkspace& w) {
    w.cart.resize(6 * n);
    if (stm != nullptr) {
        w.stm.resize(36 * n);
        cartesian_chain(ev, s.J2, s.Re, s.mu, B, w.dt.data(), n, w.cart.data(), w.stm.data());
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t e = 0; e < 36; ++e) {
                stm[e * M + idx[j]] = w.stm[e * n + j];
            }
        }
    } else {
        // The states the chain would give: the same propagated elements, the same
        // batch for the Kepler solve, the same conversion.
        w.eq.resize(6 * n);
        w.cart_b.resize(6 * n);
        for (std::size_t j = 0; j < n; ++j) {
            ev.state(ev.tau(w.dt[j]), &w.eq[6 * j]);
        }
        double* rv = w.cart_b.data();
        double* rpv = rv + 3 * n;
        geqoe2rv_kernel(w.eq.data(), rv, rpv, n, s.J2, s.Re, s.mu);
        for (std::size_t j = 0; j < n; ++j) {
            for (int c = 0; c < 3; ++c) {
                w.cart[6 * j + c] = rv[3 * j + c];
                w.cart[6 * j + 3 + c] = rpv[3 * j + c];
            }
        }
    }
    for (std::size_t j = 0; j < n; ++j) {
        std::copy_n(&w.cart[6 * j], 6, states + 6 * idx[j]);
    }
}

}  // namespace

SpanStatus propagate_span(const double* y0, const double* t, std::size_t M,
                          const SpanSettings& s, double* states, double* stm,
                          SpanWorkspace& w) {
    const bool partials = stm != nullptr;
    double eq0[6];
    rv2geqoe_kernel(y0, eq0, 1, s.J2, s.Re, s.mu);
    for (double e : eq0) {
        if (!std::isfinite(e)) {
            fill_nan(M, states, stm);
            return SpanStatus::not_bound;
        }
    }
    if (!(eq0[0] > 0.0)) {
        fill_nan(M, states, stm);
        return SpanStatus::not_bound;
    }
    // The generalised semi-major axis (length unit of mu), the size of the orbit.
    const double size = std::cbrt(s.mu / (eq0[0] * eq0[0]));
    const bool resolvable = s.tol >= kResolvedFraction * size;
    double P0[36];
    if (partials) {
        get_pEqpY_kernel(y0, P0, 1, s.J2, s.Re, s.mu);
    }

    // Outputs forward (t >= 0, increasing), then backward (t < 0, decreasing).
    w.order.resize(M);
    std::iota(w.order.begin(), w.order.end(), std::size_t{0});
    const auto forward_end = std::partition(w.order.begin(), w.order.end(),
                                            [&](std::size_t k) { return t[k] >= 0.0; });
    std::sort(w.order.begin(), forward_end, [&](std::size_t a, std::size_t b) {
        return t[a] < t[b] || (t[a] == t[b] && a < b);
    });
    std::sort(forward_end, w.order.end(), [&](std::size_t a, std::size_t b) {
        return t[a] > t[b] || (t[a] == t[b] && a < b);
    });
    const std::size_t n_forward = static_cast<std::size_t>(forward_end - w.order.begin());

    try {
        bool have_epoch = false;
        for (int direction : {1, -1}) {
            const std::size_t* out = w.order.data() + (direction > 0 ? 0 : n_forward);
            const std::size_t count = direction > 0 ? n_forward : M - n_forward;
            if (count == 0) {
                continue;
            }
            if (!resolvable) {
                fill_nan(M, states, stm);
                return SpanStatus::no_step;
            }
            if (!have_epoch) {
                taylor_series(eq0, s.order, s.J2, s.Re, s.mu, w.epoch, partials, *w.tape);
                have_epoch = true;
            }
            const TaylorSeries* series = &w.epoch;
            double anchor_t = 0.0;
            // d(anchor GEqOE)/d(epoch GEqOE), and B = that . d(epoch GEqOE)/d(y0).
            double A[36];
            double B[36];
            for (int i = 0; i < 36; ++i) A[i] = i % 7 == 0 ? 1.0 : 0.0;
            std::copy_n(P0, partials ? 36 : 0, B);

            std::size_t p = 0;
            std::size_t steps = 0;
            while (p < count) {
                if (++steps > kMaxSpanSteps) {
                    fill_nan(M, states, stm);
                    return SpanStatus::too_long;
                }
                const double h = taylor_step(*series, s.J2, s.Re, s.mu, s.tol, direction);
                const double end_t = anchor_t + direction * h;
                if (!(h > 0.0) || end_t == anchor_t) {
                    fill_nan(M, states, stm);
                    return SpanStatus::no_step;
                }
                // The step's outputs: up to its end, and every one left on the last step
                // that reaches past the last output.
                std::size_t q = p;
                while (q < count && (direction > 0 ? t[out[q]] <= end_t : t[out[q]] >= end_t)) {
                    ++q;
                }
                const TaylorEvaluation ev(series->view());
                const std::size_t n = q - p;
                if (n > 0) {
                    w.dt.resize(n);
                    for (std::size_t j = 0; j < n; ++j) {
                        w.dt[j] = t[out[p + j]] - anchor_t;
                    }
                    step_outputs(ev, s, out + p, n, M, B, states, stm, w);
                }
                p = q;
                if (p == count) {
                    break;
                }
                // Re-anchor at the step's end.
                const double tau = ev.tau(direction * h);
                double anchor[6];
                ev.state(tau, anchor);
                if (partials) {
                    double Phi[36];
                    for (int i = 0; i < 6; ++i) ev.transition_row(i, tau, Phi + 6 * i);
                    double next[36];
                    product6(Phi, A, next);
                    std::copy_n(next, 36, A);
                    product6(A, P0, B);
                }
                anchor_t = end_t;
                taylor_series(anchor, s.order, s.J2, s.Re, s.mu, w.step, partials, *w.tape);
                series = &w.step;
            }
        }
    } catch (const std::runtime_error&) {
        // The Kepler equation of an anchor or of an output has no solution.
        fill_nan(M, states, stm);
        return SpanStatus::kepler;
    }
    return SpanStatus::ok;
}

}  // namespace kelvane_core::geqoe
