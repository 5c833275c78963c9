#include "derivfast/product.hpp"

#include "derivfast/series.hpp"

namespace kelvane_core::derivatives {

namespace {

// Leibniz terms written out per order in the grouping of the formulas, so results
// reproduce bit for bit. Order k reads a[0..k+1] (d[0..k+1]) only.

double product_order(std::size_t k, const double* a) {
    switch (k) {
        case 0:
            return a[0] * a[1];
        case 1:
            return a[2] * a[0] + a[1] * a[1];
        case 2:
            return 3.0 * a[1] * a[2] + a[3] * a[0];
        case 3:
            return 3.0 * (a[2] * a[2]) + 4.0 * a[1] * a[3] + a[4] * a[0];
        default:
            return 10.0 * a[2] * a[3] + 5.0 * a[1] * a[4] + a[0] * a[5];
    }
}

double product_partial_order(std::size_t k, const double* a, const double* d) {
    switch (k) {
        case 0:
            return d[0] * a[1] + a[0] * d[1];
        case 1:
            return 2.0 * a[1] * d[1] + a[2] * d[0] + d[2] * a[0];
        case 2:
            return a[3] * d[0] + 3.0 * d[1] * a[2] + 3.0 * a[1] * d[2] + d[3] * a[0];
        case 3:
            return 4.0 * d[1] * a[3] + 6.0 * a[2] * d[2] + 4.0 * a[1] * d[3] + a[4] * d[0] +
                   d[4] * a[0];
        default:
            return 10.0 * d[2] * a[3] + 10.0 * a[2] * d[3] + 5.0 * d[1] * a[4] +
                   5.0 * a[1] * d[4] + a[5] * d[0] + d[5] * a[0];
    }
}

}  // namespace

void derivatives_of_product_kernel(const double* a, double* out, std::size_t n, bool do_one) {
    // Order k needs a(k+1), so n inputs give orders 0 .. n-2.
    evaluate_series(n - 1, do_one, kProductLimits, out,
                    [a](std::size_t k) { return product_order(k, a); });
}

void derivatives_of_product_wrt_param_kernel(const double* a, const double* d, double* out,
                                             std::size_t n, bool do_one) {
    evaluate_series(n - 1, do_one, kProductWrtParamLimits, out,
                    [a, d](std::size_t k) { return product_partial_order(k, a, d); });
}

}  // namespace kelvane_core::derivatives
