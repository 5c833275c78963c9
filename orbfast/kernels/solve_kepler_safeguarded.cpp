/*
 * Solves the n Kepler equations with the solver's sweeps over the whole batch; if those fail, each
 * element is swept alone, the ones that converge alone are swept again as their own batch, and the
 * rest get a bracketed root or, outside the elliptic domain, the non-convergence error.
 */
#include "orbfast/kernels/solve_kepler_safeguarded.hpp"

#include <vector>

#include "orbfast/kernels/kepler_bracketed_root.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::geqoe {

void solve_kepler_safeguarded(const double* Lr, const double* p1, const double* p2, double* K,
                              std::size_t n) {
    if (kepler_sweeps(Lr, p1, p2, K, n)) {
        return;
    }
    // Each element alone (for one element, the sweeps just made).
    std::vector<double> alone(n);
    std::vector<char> converges(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        converges[i] = n > 1 && kepler_sweeps(Lr + i, p1 + i, p2 + i, &alone[i], 1);
        // Failing alone is tolerated only inside p1^2 + p2^2 < 1: p1 = 1, p2 = 0 gives 1.0, which
        // is not below 1, so the call throws.
        if (!converges[i] && !(p1[i] * p1[i] + p2[i] * p2[i] < 1.0)) {
            throw_kepler_not_converged();
        }
    }
    // Those that converge alone, as one batch of their own.
    std::vector<std::size_t> index;
    for (std::size_t i = 0; i < n; ++i) {
        if (converges[i]) {
            index.push_back(i);
        }
    }
    const std::size_t m = index.size();
    std::vector<double> columns(4 * m);
    double* const lam = columns.data();
    double* const K_together = lam + 3 * m;
    for (std::size_t j = 0; j < m; ++j) {
        lam[j] = Lr[index[j]];
        lam[m + j] = p1[index[j]];
        lam[2 * m + j] = p2[index[j]];
    }
    const bool together = kepler_sweeps(lam, lam + m, lam + 2 * m, K_together, m);
    for (std::size_t j = 0; j < m; ++j) {
        // If the joint batch fails, each element keeps its own single-element K.
        K[index[j]] = together ? K_together[j] : alone[index[j]];
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!converges[i]) {
            K[i] = kepler_bracketed_root(Lr[i], p1[i], p2[i]);
        }
    }
}

}  // namespace kelvane_core::geqoe
