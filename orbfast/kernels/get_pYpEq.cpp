#include "orbfast/kernels/get_pYpEq.hpp"

#include "orbfast/kernels/get_pYpEq_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"

namespace kelvane_core::geqoe {

void get_pYpEq_kernel(const double* eq, double* jac, std::size_t n, double J2, double Re,
                      double mu) {
    const InverseJacobianConstants m(J2, Re, mu);

    // Throws before any block is written.
    KeplerBatch kepler(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        kepler.set(i, e[5], e[3], e[4]);
    }
    const double* const Ks = kepler.solve();

    // Closed form, four states at a time in lockstep (see lanes.hpp), then the rest.
    constexpr int W = 4;
    using L = lanes::Lanes<W>;
    std::size_t i = 0;
    for (; i + W <= n; i += W) {
        L e[6];
        for (int c = 0; c < 6; ++c) {
            e[c] = lanes::gather<W>(eq + 6 * i, 6, c);
        }
        L J[36];
        get_pYpEq_state(e, lanes::gather<W>(Ks + i, 1, 0), m, J);
        lanes::store_blocks<36>(jac + 36 * i, J);
    }
    for (; i < n; ++i) {
        get_pYpEq_state(eq + 6 * i, Ks[i], m, jac + 36 * i);
    }
}

}  // namespace kelvane_core::geqoe
