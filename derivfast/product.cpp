#include "derivfast/product.hpp"

#include <stdexcept>

namespace kelvane_core::derivatives {

namespace {

// Orders 0 .. 4, each needing one element beyond its own index: at most six inputs.
constexpr std::size_t kMaxCount = 6;
constexpr std::size_t kMaxOrders = kMaxCount - 1;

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
    if (n < 2) {
        // No order is available; answer 0.0 rather than read past the input.
        if (do_one) {
            out[0] = 0.0;
        }
        return;
    }
    const std::size_t m = n - 1;
    if (do_one) {
        if (m > kMaxOrders) {
            throw std::runtime_error(
                "Derivatives of product beyond 5th order not implemented.");
        }
        out[0] = product_order(m - 1, a);
        return;
    }
    // The supported orders are stored before a too-long input is refused.
    const std::size_t count = m < kMaxOrders ? m : kMaxOrders;
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = product_order(k, a);
    }
    if (m > kMaxOrders) {
        throw std::runtime_error("Derivatives of product beyond 5th order not implemented.");
    }
}

void derivatives_of_product_wrt_param_kernel(const double* a, const double* d, double* out,
                                             std::size_t n, bool do_one) {
    if (n < 2) {
        if (do_one) {
            out[0] = 0.0;
        }
        return;
    }
    const std::size_t m = n - 1;
    if (do_one) {
        if (m > kMaxOrders) {
            throw std::runtime_error(
                "Partials of product derivatives beyond 5th order not implemented.");
        }
        out[0] = product_partial_order(m - 1, a, d);
        return;
    }
    const std::size_t count = m < kMaxOrders ? m : kMaxOrders;
    for (std::size_t k = 0; k < count; ++k) {
        out[k] = product_partial_order(k, a, d);
    }
    if (m > kMaxOrders) {
        throw std::runtime_error(
            "Partials of product derivatives beyond 5th order not implemented.");
    }
}

}  // namespace kelvane_core::derivatives
