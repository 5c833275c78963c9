#include "orbfast/kernels/solve_kep_gen.hpp"

#include <cmath>
#include <stdexcept>
#include <string>

namespace kelvane_core::geqoe {

namespace {

// Steps whose derivative is smaller than this are taken with +kDerivativeFloor instead,
// whatever the derivative's sign, so a flat spot cannot divide by zero.
constexpr double kDerivativeFloor = 1e-15;

[[noreturn]] void throw_not_converged(int max_iter) {
    throw std::runtime_error("Newton-Raphson solver failed to converge within " +
                             std::to_string(max_iter) + " iterations in solve_kep_gen.");
}

}  // namespace

void solve_kep_gen_kernel(const double* Lr, const double* p1, const double* p2, double* K,
                          std::size_t n, double tol, int max_iter) {
    for (std::size_t i = 0; i < n; ++i) {
        K[i] = Lr[i];
    }
    for (int sweep = 0; sweep < max_iter; ++sweep) {
        bool converged = true;
        for (std::size_t i = 0; i < n; ++i) {
            const double s = std::sin(K[i]);
            const double c = std::cos(K[i]);
            const double f = ((Lr[i] - K[i]) - p1[i] * c) + p2[i] * s;
            const double d = (p1[i] * s - 1.0) + p2[i] * c;
            // Ordered comparisons throughout: a NaN derivative takes the plain quotient,
            // and a NaN step (or NaN tol) counts as converged.
            const double step =
                (kDerivativeFloor > std::fabs(d)) ? (-f) / kDerivativeFloor : (-f) / d;
            K[i] = K[i] + step;
            if (std::fabs(step) >= tol) {
                converged = false;
            }
        }
        if (converged) {
            return;
        }
    }
    throw_not_converged(max_iter);
}

}  // namespace kelvane_core::geqoe
