#include "orbfast/kernels/geqoe2rv.hpp"

#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/kernels/kepler_batch.hpp"

namespace kelvane_core::geqoe {

void geqoe2rv_kernel(const double* eq, double* rv, double* rpv, std::size_t n, double J2,
                     double Re, double mu) {
    const InverseMapConstants m(J2, Re, mu);

    // Throws before any output row exists, so a failed call leaves no partial result.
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
        L pos[3];
        L vel[3];
        geqoe2rv_state(e, lanes::gather<W>(Ks + i, 1, 0), m, pos, vel);
        lanes::store_blocks<3>(rv + 3 * i, pos);
        lanes::store_blocks<3>(rpv + 3 * i, vel);
    }
    for (; i < n; ++i) {
        geqoe2rv_state(eq + 6 * i, Ks[i], m, rv + 3 * i, rpv + 3 * i);
    }
}

}  // namespace kelvane_core::geqoe
