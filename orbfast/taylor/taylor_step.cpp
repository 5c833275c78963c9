#include "orbfast/taylor/taylor_step.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "orbfast/kernels/kepler_batch.hpp"
#include "orbfast/taylor/position_error.hpp"

namespace kelvane_core::geqoe {

namespace {

constexpr double kPi = 3.141592653589793;

// Estimated position error at the normalised offset tau (see note 1), infinite where the
// propagated elements leave the elliptic domain.
double step_error(const TaylorSeries& s, const TaylorEvaluation& ev,
                  const InverseJacobianConstants& cst, double tau) {
    double e[6];
    ev.state(tau, e);
    KeplerBatch one(1);
    one.set(0, e[5], e[3], e[4]);
    double K;
    try {
        K = one.solve()[0];
    } catch (const std::runtime_error&) {
        return HUGE_VAL;
    }
    const double a = std::fabs(tau);
    double power = std::pow(a, s.order);
    double err = 0.0;
    for (int m = s.order + 1; m <= s.order + kTruncationOrders; ++m) {
        power = power * a;
        double d[6] = {0.0};
        for (int c = 1; c < 6; ++c) d[c] = s.value[(m - 1) * 6 + c] * power;
        err = err + position_error(e, K, cst, d);
    }
    return std::isnan(err) ? HUGE_VAL : err;
}

}  // namespace

double taylor_step(const TaylorSeries& s, double J2, double Re, double mu, double tol,
                   int direction) {
    const TaylorEvaluation ev(s.view());
    const InverseJacobianConstants cst(J2, Re, mu);
    const double nu_bar = s.y0[0];
    if (!(nu_bar > 0.0) || !std::isfinite(nu_bar)) {
        return 0.0;
    }
    const double quarter = kPi / 2.0 / nu_bar;  // a quarter period, normalised
    const double smallest = 1e-12 * 4.0 * quarter;

    // First guess: each omitted order alone at half of tol, with the Jacobian of the
    // anchor (the error of order m at tau = 1 is the estimate at tau = 1 of that order).
    double tau = quarter;
    {
        double e[6];
        ev.state(0.0, e);
        KeplerBatch one(1);
        one.set(0, e[5], e[3], e[4]);
        double K;
        try {
            K = one.solve()[0];
        } catch (const std::runtime_error&) {
            return 0.0;
        }
        for (int m = s.order + 1; m <= s.order + kTruncationOrders; ++m) {
            double d[6] = {0.0};
            for (int c = 1; c < 6; ++c) d[c] = s.value[(m - 1) * 6 + c];
            const double a = position_error(e, K, cst, d);
            if (std::isnan(a)) {
                return 0.0;
            }
            if (a > 0.0) {
                tau = std::min(tau, std::pow(tol / 2.0 / a, 1.0 / m));
            }
        }
    }

    // Refine on the estimate at the propagated state, which grows as tau^(order + 1)
    // for short steps: a few rescalings aimed at 0.9 tol bring it between tol/2 and tol.
    const double sign = direction < 0 ? -1.0 : 1.0;
    const double grow = 1.0 / (s.order + 1);
    for (int it = 0; it < 4; ++it) {
        const double err = step_error(s, ev, cst, sign * tau);
        if (err <= tol && (tau == quarter || err >= 0.5 * tol)) {
            break;
        }
        const double scale = err > 0.0 ? std::pow(0.9 * tol / err, grow) : 4.0;
        tau = std::min(quarter, tau * std::clamp(scale, 0.25, 4.0));
    }
    // Never beyond tol: shrink until the estimate meets it.
    while (!(step_error(s, ev, cst, sign * tau) <= tol)) {
        tau = tau * 0.7;
        if (tau < smallest) {
            return 0.0;
        }
    }
    return tau < smallest ? 0.0 : tau * s.T;
}

}  // namespace kelvane_core::geqoe
