#include "orbfast/kernels/kepler_bracketed_root.hpp"

#include <cfloat>
#include <cmath>

namespace kelvane_core::geqoe {

namespace {

// More steps than halving a bracket of width 4 down to adjacent doubles takes, with
// Newton steps between the halvings.
constexpr int kMaxSteps = 240;

}  // namespace

double kepler_bracketed_root(double Lr, double p1, double p2) {
    double lo = Lr - 2.0;  // f(lo) >= 2 - |p| > 0
    double hi = Lr + 2.0;  // f(hi) <= |p| - 2 < 0
    double step_before = hi - lo;
    double step_last = step_before;
    double K = Lr;
    double best = K;
    double best_f = INFINITY;
    for (int n = 0; n < kMaxSteps; ++n) {
        const double s = std::sin(K);
        const double c = std::cos(K);
        const double f = ((Lr - K) - p1 * c) + p2 * s;
        const double d = (p1 * s - 1.0) + p2 * c;
        if (std::fabs(f) < best_f) {
            best_f = std::fabs(f);
            best = K;
        }
        if (std::fabs(f) <= 4.0 * DBL_EPSILON * ((std::fabs(Lr) + std::fabs(K)) + 1.0)) {
            return K;
        }
        if (f > 0.0) {
            lo = K;
        } else {
            hi = K;
        }
        // Newton's step if it stays inside and is under half the step before last, so
        // that the steps shrink at least as fast as halving would; else the midpoint.
        double next = K - f / d;
        step_before = step_last;
        if (next > lo && next < hi && std::fabs(2.0 * f) <= std::fabs(step_before * d)) {
            step_last = f / d;
        } else {
            step_last = 0.5 * (hi - lo);
            next = lo + step_last;
        }
        if (!(next > lo && next < hi)) {
            break;  // no double left between the ends
        }
        K = next;
    }
    return best;
}

}  // namespace kelvane_core::geqoe
