// The Taylor coefficients of the solution K of the generalised Kepler equation
// lam = K + p1 cos K - p2 sin K, with sin K and cos K, and their partials, for the
// generated recurrences of the GEqOE rates (geqoe_recurrences.hpp), which take sin K and
// cos K as inputs.
//
// Coefficient 0 of K is a solve of the equation (the caller's); every higher coefficient
// is solved exactly from the differentiated equation: with S = sin K, C = cos K,
//   k S_k = sum_j j K_j C_(k-j),  k C_k = -sum_j j K_j S_(k-j)  (j = 1..k),
//   lam_k = K_k + sum_j (p1_j C_(k-j) - p2_j S_(k-j))            (j = 0..k),
// whose terms in K_k collect into D_0 K_k, D_0 = 1 - p1_0 S_0 - p2_0 C_0.
#pragma once

#include "orbfast/engine/series_arithmetic.hpp"

namespace kelvane_core::geqoe::kepler_series {

// The sums of S_k and C_k without their K_k terms (Sr, Cr), and the rest of lam_k beside
// D_0 K_k, for coefficient k >= 1 of the values.
struct Remainders {
    double Sr, Cr, rest, D0;
};

template <class W>
KELVANE_ALWAYS_INLINE Remainders remainders(const int k, const W& w) {
    const double* K = w.K;
    const double* S = w.sK;
    const double* C = w.cK;
    const double* p1 = w.x[3];
    const double* p2 = w.x[4];
    const double ik = 1.0 / k;
    double Sr = 0.0;
    double Cr = 0.0;
    for (int j = 1; j < k; ++j) {
        Sr = Sr + (K[j] * C[k - j]) * (j * ik);
        Cr = Cr - (K[j] * S[k - j]) * (j * ik);
    }
    double rest = p1[0] * Cr - p2[0] * Sr;
    for (int j = 1; j <= k; ++j) rest = rest + (p1[j] * C[k - j] - p2[j] * S[k - j]);
    const double D0 = (1.0 - p1[0] * S[0]) - p2[0] * C[0];
    return {Sr, Cr, rest, D0};
}

// values<k> - coefficient k >= 1 of K, sin K and cos K.
template <int k, class W>
KELVANE_ALWAYS_INLINE void values(W& w) {
    const Remainders r = remainders(k, w);
    w.K[k] = (w.x[5][k] - r.rest) / r.D0;
    w.sK[k] = w.cK[0] * w.K[k] + r.Sr;
    w.cK[k] = r.Cr - w.sK[0] * w.K[k];
}

// partials - the partials of coefficient k of K, sin K and cos K (the tangents of the
// values' recurrence; for k = 0 of the solve itself, by implicit differentiation:
// dlam = D_0 dK + C_0 dp1 - S_0 dp2). The order is a run-time argument, as in the
// partials' passes.
template <class W, class D>
KELVANE_ALWAYS_INLINE void partials(const int k, const W& w, D& d) {
    const double* S = w.sK;
    const double* C = w.cK;
    const double* p1 = w.x[3];
    const double* p2 = w.x[4];
    const auto* dp1 = d.x[3];
    const auto* dp2 = d.x[4];
    const double D0 = (1.0 - p1[0] * S[0]) - p2[0] * C[0];
    if (k == 0) {
        d.K[0] = ((d.x[5][0] - C[0] * dp1[0]) + S[0] * dp2[0]) / D0;
        d.sK[0] = C[0] * d.K[0];
        d.cK[0] = -(S[0] * d.K[0]);
    } else {
        const Remainders r = remainders(k, w);
        const double* K = w.K;
        const double ik = 1.0 / k;
        auto dSr = d.K[0] * 0.0;
        auto dCr = dSr;
        for (int j = 1; j < k; ++j) {
            dSr = dSr + (d.K[j] * C[k - j] + K[j] * d.cK[k - j]) * (j * ik);
            dCr = dCr - (d.K[j] * S[k - j] + K[j] * d.sK[k - j]) * (j * ik);
        }
        auto drest = (dp1[0] * r.Cr + p1[0] * dCr) - (dp2[0] * r.Sr + p2[0] * dSr);
        for (int j = 1; j <= k; ++j) {
            drest = drest + ((dp1[j] * C[k - j] + p1[j] * d.cK[k - j]) -
                             (dp2[j] * S[k - j] + p2[j] * d.sK[k - j]));
        }
        const auto dD0 = -(dp1[0] * S[0] + p1[0] * d.sK[0]) - (dp2[0] * C[0] + p2[0] * d.cK[0]);
        d.K[k] = ((d.x[5][k] - drest) - w.K[k] * dD0) / D0;
        d.sK[k] = (d.cK[0] * w.K[k] + C[0] * d.K[k]) + dSr;
        d.cK[k] = dCr - (d.sK[0] * w.K[k] + S[0] * d.K[k]);
    }
}

}  // namespace kelvane_core::geqoe::kepler_series
