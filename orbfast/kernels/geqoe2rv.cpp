#include "orbfast/kernels/geqoe2rv.hpp"


#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/scratch.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::geqoe {

void geqoe2rv_kernel(const double* eq, double* rv, double* rpv, std::size_t n, double J2,
                     double Re, double mu) {
    const InverseMapConstants m(J2, Re, mu);

    // Gather the Kepler inputs into contiguous columns so the solver sweeps the whole
    // batch once. Every slot is written before it is read.
    Scratch<256> scratch(4 * n);
    double* const lam = scratch.get();  // reduced longitude
    double* const p1s = lam + n;
    double* const p2s = p1s + n;
    double* const Ks = p2s + n;

    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        lam[i] = reduce_longitude(e[5]);
        p1s[i] = e[3];
        p2s[i] = e[4];
    }

    // Throws before any output row exists, so a failed call leaves no partial result.
    solve_kep_gen_kernel(lam, p1s, p2s, Ks, n);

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
