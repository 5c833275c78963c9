#include "orbfast/kernels/solve_kep_gen.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace kelvane_core::geqoe {

namespace {

// Steps whose derivative is smaller than this are taken with +kDerivativeFloor instead,
// whatever the derivative's sign, so a flat spot cannot divide by zero.
constexpr double kDerivativeFloor = 1e-15;

// Sweeps made before kepler_sweeps starts watching for cycles: calls that converge at
// all do so within a few dozen sweeps even next to |p| = 1.
constexpr int kPlainSweeps = 64;

// One Newton step of element i at its current K[i]; K[i] is updated and the step
// returned.
inline double newton_step(const double* Lr, const double* p1, const double* p2, double* K,
                          std::size_t i) {
    const double s = std::sin(K[i]);
    const double c = std::cos(K[i]);
    const double f = ((Lr[i] - K[i]) - p1[i] * c) + p2[i] * s;
    const double d = (p1[i] * s - 1.0) + p2[i] * c;
    // Ordered comparisons throughout: a NaN derivative takes the plain quotient, and a
    // NaN step (or NaN tol) counts as converged.
    const double step = (kDerivativeFloor > std::fabs(d)) ? (-f) / kDerivativeFloor : (-f) / d;
    K[i] = K[i] + step;
    return step;
}

std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

}  // namespace

[[noreturn]] void throw_kepler_not_converged(int max_iter) {
    throw std::runtime_error("Newton-Raphson solver failed to converge within " +
                             std::to_string(max_iter) + " iterations in solve_kep_gen.");
}

bool kepler_sweeps(const double* Lr, const double* p1, const double* p2, double* K,
                   std::size_t n, double tol, int max_iter) {
    for (std::size_t i = 0; i < n; ++i) {
        K[i] = Lr[i];
    }
    int sweep = 0;
    for (; sweep < max_iter && sweep < kPlainSweeps; ++sweep) {
        bool converged = true;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::fabs(newton_step(Lr, p1, p2, K, i)) >= tol) {
                converged = false;
            }
        }
        if (converged) {
            return true;
        }
    }
    if (sweep >= max_iter) {
        return false;
    }

    // Brent's cycle search on every element at once: K is saved at the sweeps kPlainSweeps
    // + 0, 1, 2, 4, 8, ..., and an element whose K comes back to the saved bits has run
    // through a cycle of its map, which it will repeat for ever. If no step of that run
    // was below tol, the element can never count as converged again.
    std::vector<std::uint64_t> saved(n);
    std::vector<int> last_small(n, -1);  // the last sweep whose step was below tol
    int saved_at = sweep;
    long long next_save = sweep;  // 64-bit: it doubles past any int max_iter
    for (; sweep < max_iter; ++sweep) {
        if (sweep == next_save) {
            for (std::size_t i = 0; i < n; ++i) {
                saved[i] = bits(K[i]);
            }
            saved_at = sweep;
            next_save = sweep == kPlainSweeps ? sweep + 1LL : 2LL * sweep - kPlainSweeps;
        }
        bool converged = true;
        bool cycling = false;
        for (std::size_t i = 0; i < n; ++i) {
            if (std::fabs(newton_step(Lr, p1, p2, K, i)) >= tol) {
                converged = false;
                if (last_small[i] < saved_at && bits(K[i]) == saved[i]) {
                    cycling = true;
                }
            } else {
                last_small[i] = sweep;
            }
        }
        if (converged) {
            return true;
        }
        if (cycling) {
            return false;
        }
    }
    return false;
}

void solve_kep_gen_kernel(const double* Lr, const double* p1, const double* p2, double* K,
                          std::size_t n, double tol, int max_iter) {
    if (!kepler_sweeps(Lr, p1, p2, K, n, tol, max_iter)) {
        throw_kepler_not_converged(max_iter);
    }
}

}  // namespace kelvane_core::geqoe
