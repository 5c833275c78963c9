#include "orbfast/taylor/taylor_series.hpp"

#include <cmath>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/normalised_units.hpp"
#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/solve_kepler_safeguarded.hpp"
#include "orbfast/taylor/first_order_terms.hpp"
#include "orbfast/taylor/series_passes.hpp"

namespace kelvane_core::geqoe {

namespace {

// The passes of the best instruction set the processor runs.
const series_passes::Passes& passes() {
#if defined(KELVANE_AVX2_LANES) && !defined(KELVANE_BASELINE_ISA)
    if (lanes::has_avx2()) {
        return series_passes_avx2::kPasses;
    }
#endif
    return series_passes_baseline::kPasses;
}

// Column of the stored partials for each direction: the series differentiate in state
// order (nu_bar, q1, q2, p1, p2, lambda), the stored partials have the column order of
// the first-order rate Jacobian (nu_bar, L, q1, q2, p1, p2).
constexpr int kColumn[6] = {0, 2, 3, 4, 5, 1};

}  // namespace

void taylor_series(const double* y, int order, double J2, double Re, double mu,
                   TaylorSeries& out, bool partials) {
    const double T = time_unit(Re, mu);
    out.order = order;
    out.T = T;
    out.y0[0] = y[0] * T;
    out.y0[1] = y[1];
    out.y0[2] = y[2];
    out.y0[3] = y[3];
    out.y0[4] = y[4];
    out.y0[5] = reduce_longitude(y[5]);

    series_passes::Work w;
    for (int e = 0; e < 6; ++e) w.x[e][0] = out.y0[e];
    // Coefficient 0 of the Kepler solution: the solve every other function of one state
    // makes (inside the elliptic domain it never fails; outside it its non-convergence
    // error propagates), and sin K, cos K as the double code takes them.
    double K0;
    solve_kepler_safeguarded(&out.y0[5], &out.y0[3], &out.y0[4], &K0, 1);
    w.K[0] = K0;
    w.sK[0] = std::sin(K0);
    w.cK[0] = std::cos(K0);
    double model = J2 * 0.5;
    double k[geqoe_recurrences::kFolded];
    geqoe_recurrences::fold_constants(&model, k);

    // Pass K makes coefficient K of every quantity, hence of the rates, hence
    // coefficient K + 1 of the state. Partials are needed up to the propagator's order.
    const series_passes::Passes& run = passes();
    const int last = order + kTruncationOrders;
    for (int K = 0; K < last; ++K) {
        run.value[K](w, k);
        out.value[K * 6] = 0.0;  // nu is a constant of the J2 motion
        for (int e = 1; e < 6; ++e) out.value[K * 6 + e] = w.x[e][K + 1];
    }
    if (!partials) {
        return;
    }
    series_passes::TangentWork d;
    for (int e = 0; e < 6; ++e) {
        for (int j = 0; j < 6; ++j) d.x[e][0].set(j, j == e ? 1.0 : 0.0);
    }
    d.unit = d.x[0][0];
    for (int K = 0; K < order; ++K) {
        run.partial(K, w, d, k);
        for (int e = 1; e < 6; ++e) {
            for (int j = 0; j < 6; ++j) {
                out.partial[K * 30 + (e - 1) * 6 + kColumn[j]] = d.x[e][K + 1][j];
            }
        }
    }

    // Order 1 takes the hand-derived first-order rate Jacobian, so that the order-1 map
    // and its transition matrix are those of the first-order propagation to the bit.
    // (Its values are already the same: coefficient 0 of each recurrence is the one
    // double operation of the rates.)
    FirstOrderTerms first;
    compute_first_order_terms(y, J2, Re, mu, first);
    for (int e = 0; e < 30; ++e) {
        out.partial[e] = first.rate_jacobian[e];
    }
}

}  // namespace kelvane_core::geqoe
