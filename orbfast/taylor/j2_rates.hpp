// The J2 rates of the GEqOE elements at one state, written once for every value type.
//
// With V = double this is the forward part of the first-order terms; recorded by the
// recurrence generator (orbfast/engine/generator) the same expressions become the Taylor
// recurrences of the rates (geqoe_recurrences.hpp), whose order-0 coefficients are these
// doubles to the last bit. That is what makes every order of the staged propagation one
// formula path.
#pragma once

#include <cmath>

#include "orbfast/kernels/normalised_units.hpp"

namespace kelvane_core::geqoe {

// The forward quantities of the rates. The first-order partials reuse every one of them,
// so they are kept rather than recomputed.
template <class V>
struct J2RateTerms {
    V q1s, q2s, p1s, p2s;  // squares of the elements
    V beta, alpha;         // sqrt(1 - p1^2 - p2^2), 1/(1 + beta)
    V a;                   // generalised semi-major axis
    V A1, pia, xh, X;      // in-plane X = xh*a and its parts
    V A2, yh, Y;           // in-plane Y = yh*a and its parts
    V D, r;                // r = D*a, D = 1 - p1 sin K - p2 cos K
    V c;                   // generalised angular momentum
    V F, Qp, G, s;         // sine of the latitude s = F/G
    V r2, r3, tau3, U;     // J2 potential U
    V h;                   // angular momentum, from h^2 = c^2 - 2 r^2 U
    V Qm, kappa;           //
    V ic, Pa, Pb, S, w, Lam;
    V Xr, Yr;   // X/r, Y/r
    V rate[5];  // (dq1, dq2, dp1, dp2, dL) per normalised time
};

// j2_rate_terms - the rates of (q1, q2, p1, p2, L) at the normalised state (nb, q1, q2,
// p1, p2) whose generalised eccentric longitude K has sine sK and cosine cK.
//
// Given:  nb         normalised mean motion nu*T
//         q1 .. p2   the other elements
//         sK, cK     sin K and cos K of the solved Kepler equation
//         A          J2*0.5, the strength of the J2 potential in normalised units (a
//                    double; the recurrence generator records it as a constant)
// Returned:
//         t          every forward quantity and the five rates
//
// Every expression keeps the operand order and grouping its results are reproduced with
// (compared bit for bit): a "harmless" rewrite (x*(1/y) for x/y, 0 - x for -x, merged
// constants) is a bug here. No guards: states outside the elliptic domain give NaN.
template <class V, class C>
inline void j2_rate_terms(const V& nb, const V& q1, const V& q2, const V& p1, const V& p2,
                          const V& sK, const V& cK, const C& A, J2RateTerms<V>& t) {
    using std::pow;
    using std::sqrt;
    // The gravitational parameter in normalised units, kept as an operand so that the
    // expressions read as the dimensional formulas they come from.
    const double mu = 1.0;

    t.q1s = q1 * q1;
    t.q2s = q2 * q2;
    t.p2s = p2 * p2;
    t.p1s = p1 * p1;

    t.beta = sqrt(1.0 - (t.p1s + t.p2s));
    t.alpha = 1.0 / (1.0 + t.beta);

    t.a = pow(mu / (nb * nb), kOneThird);

    // In-plane position in the equinoctial frame.
    t.A1 = 1.0 - t.p1s * t.alpha;
    t.pia = (p1 * t.alpha) * p2;
    t.xh = (t.A1 * cK + sK * t.pia) - p2;
    t.X = t.xh * t.a;
    t.A2 = 1.0 - t.p2s * t.alpha;
    t.yh = (t.A2 * sK + t.pia * cK) - p1;
    t.Y = t.yh * t.a;

    t.D = (1.0 - p1 * sK) - cK * p2;
    t.r = t.D * t.a;

    t.c = t.beta * pow((mu * mu) / nb, kOneThird);

    // Sine of the latitude.
    t.F = (q2 * t.Y - q1 * t.X) * 2.0;
    t.Qp = (1.0 + t.q1s) + t.q2s;
    t.G = t.Qp * t.r;
    t.s = t.F / t.G;

    t.r2 = t.r * t.r;
    t.r3 = t.r * t.r2;
    t.tau3 = 1.0 - (3.0 * t.s) * t.s;
    t.U = ((-A) / t.r3) * t.tau3;

    t.h = sqrt(t.c * t.c - ((t.r + t.r) * t.r) * t.U);

    t.Qm = (1.0 - t.q1s) - t.q2s;
    t.kappa = (((A * 3.0) / (t.r3 * t.h)) * t.s) * t.Qm;

    t.ic = 1.0 / t.c;
    t.Pa = t.X / t.a + (p2 + p2);
    t.Pb = t.Y / t.a + p1 * 2.0;
    t.S = (t.h - t.c) / t.r2;
    t.w = t.s * t.kappa;
    t.Lam = (1.0 - t.r / t.a) * t.alpha + 1.0 / t.alpha;

    t.Xr = t.X / t.r;
    t.Yr = t.Y / t.r;

    t.rate[0] = t.Yr * (-t.kappa);
    t.rate[1] = t.Xr * (-t.kappa);
    t.rate[2] = (t.S - t.w) * p2 - (t.Pa * t.ic) * t.U;
    t.rate[3] = (t.w - t.S) * p1 + (t.Pb * t.ic) * t.U;
    t.rate[4] = ((t.S + nb) - t.w) - (t.Lam * t.ic) * t.U;
}

}  // namespace kelvane_core::geqoe
