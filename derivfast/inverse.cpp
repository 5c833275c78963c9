/*
 * Evaluates the time derivatives of 1/a(t) up to the fourth order, and their partials with respect
 * to a parameter, one order at a time from explicit formulas. Each public kernel passes
 * evaluate_series a lambda over its input pointers. evaluate_series decides which orders are
 * computed and throws past the fourth. The order functions pick a formula by k, and every k of 4
 * or more falls to the fourth-order case, which evaluate_series reaches only with k equal to 4.
 */
#include "derivfast/inverse.hpp"

#include <cmath>

#include "derivfast/series.hpp"

namespace kelvane_core::derivatives {

namespace {

// Each order is its own closed form in the grouping the formulas are written in, so
// results reproduce bit for bit. Squares are plain products; every higher power goes
// through pow() (a*a*a would round differently). Order k reads a[0..k] (d[0..k]) only.

double inverse_order(std::size_t k, const double* a) {
    // a0 is read by every order, so the module's n == 0 answer is what keeps an empty input away
    // from this read.
    const double a0 = a[0];
    switch (k) {
        case 0:
            // Worked example with a = [2, 3]: f0 = 1/2 = 0.5, and order 1 gives -3 / (2*2) =
            // -0.75.
            return 1.0 / a0;
        case 1:
            return -a[1] / (a0 * a0);
        case 2: {
            const double a1 = a[1], a2 = a[2];
            // Traced with a = [2, 3, 1]: 2*9/8 - 1/4 = 2.25 - 0.25 = 2.0.
            return 2.0 * (a1 * a1) / std::pow(a0, 3.0) - a2 / (a0 * a0);
        }
        case 3: {
            const double a1 = a[1], a2 = a[2], a3 = a[3];
            return 6.0 * a2 * a1 / std::pow(a0, 3.0) - a3 / (a0 * a0) -
                   6.0 * std::pow(a1, 3.0) / std::pow(a0, 4.0);
        }
        // Only k == 4 reaches this case, so it reads a[1] .. a[4] and needs at least five inputs.
        default: {
            const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
            return 8.0 * a3 * a1 / std::pow(a0, 3.0) + 6.0 * (a2 * a2) / std::pow(a0, 3.0) -
                   36.0 * (a1 * a1) * a2 / std::pow(a0, 4.0) - a4 / (a0 * a0) +
                   24.0 * std::pow(a1, 4.0) / std::pow(a0, 5.0);
        }
    }
}

double inverse_partial_order(std::size_t k, const double* a, const double* d) {
    const double a0 = a[0], d0 = d[0];
    switch (k) {
        case 0:
            // Partial of 1/a0: with a0 = 2 and d0 = 1 this gives -1/4 = -0.25.
            return -d0 / (a0 * a0);
        case 1: {
            const double a1 = a[1], d1 = d[1];
            // Chain rule on -a1/a0^2: the d1 term differentiates the numerator, and the d0 term
            // differentiates the a0^-2 factor.
            return -d1 / (a0 * a0) + 2.0 * a1 * d0 / std::pow(a0, 3.0);
        }
        case 2: {
            const double a1 = a[1], a2 = a[2];
            const double d1 = d[1], d2 = d[2];
            return 2.0 * (a2 * d0 + 2.0 * a1 * d1) / std::pow(a0, 3.0) - d2 / (a0 * a0) -
                   6.0 * (a1 * a1) * d0 / std::pow(a0, 4.0);
        }
        case 3: {
            const double a1 = a[1], a2 = a[2], a3 = a[3];
            const double d1 = d[1], d2 = d[2], d3 = d[3];
            return 2.0 * (a3 * d0 + 3.0 * (d2 * a1 + d1 * a2)) / std::pow(a0, 3.0) -
                   d3 / (a0 * a0) - 18.0 * (a2 * a1 * d0 + (a1 * a1) * d1) / std::pow(a0, 4.0) +
                   24.0 * std::pow(a1, 3.0) * d0 / std::pow(a0, 5.0);
        }
        // Only k == 4 reaches this case, which reads a[0..4] and d[0..4]; d must be as long as a,
        // which the module checks before calling.
        default: {
            const double a1 = a[1], a2 = a[2], a3 = a[3], a4 = a[4];
            const double d1 = d[1], d2 = d[2], d3 = d[3], d4 = d[4];
            return -d4 / (a0 * a0) +
                   2.0 * (6.0 * a2 * d2 + a4 * d0 + 4.0 * (d3 * a1 + d1 * a3)) /
                       std::pow(a0, 3.0) -
                   6.0 *
                       (6.0 * (2.0 * a1 * d1 * a2 + d2 * (a1 * a1)) + 4.0 * a3 * a1 * d0 +
                        3.0 * (a2 * a2) * d0) /
                       std::pow(a0, 4.0) +
                   12.0 * (12.0 * (a1 * a1) * a2 * d0 + 8.0 * std::pow(a1, 3.0) * d1) /
                       std::pow(a0, 5.0) -
                   120.0 * std::pow(a1, 4.0) * d0 / std::pow(a0, 6.0);
        }
    }
}

}  // namespace

// Series mode writes at most five values into out, which the module sizes to n; do_one writes
// out[0] alone.
void derivatives_of_inverse_kernel(const double* a, double* out, std::size_t n, bool do_one) {
    // n inputs give orders 0 .. n-1.
    evaluate_series(n, do_one, kInverseLimits, out,
                    [a](std::size_t k) { return inverse_order(k, a); });
}

void derivatives_of_inverse_wrt_param_kernel(const double* a, const double* d, double* out,
                                             std::size_t n, bool do_one) {
    // The lambda captures both pointers by value; they stay valid only while the module's aligned
    // arrays are alive, which spans the whole call.
    evaluate_series(n, do_one, kInverseWrtParamLimits, out,
                    [a, d](std::size_t k) { return inverse_partial_order(k, a, d); });
}

}  // namespace kelvane_core::derivatives
