// The closed-form part of the Jacobian d(Cartesian)/d(GEqOE) for one state whose
// generalised eccentric longitude K is already solved. Shared by get_pYpEq_kernel and the
// Cartesian staged propagation, which solves K once for the map and its Jacobian.
#pragma once

#include <cmath>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/normalised_units.hpp"

namespace kelvane_core::geqoe {

// Per-call constants of the Jacobian, computed once from the model parameters.
struct InverseJacobianConstants {
    double T;   // time unit sqrt(((Re*Re)*Re)/mu)
    double iT;  // 1/T
    double Re;
    double hJ;  // J2*0.5
    double k;   // -hJ

    InverseJacobianConstants(double J2, double Re_, double mu)
        : T(time_unit(Re_, mu)), iT(1.0 / T), Re(Re_), hJ(J2 * 0.5), k(-hJ) {}
};

// get_pYpEq_state - the 6x6 block J[36] (rows x, y, z, vx, vy, vz; columns nu, q1, q2,
// p1, p2, L; physical units) at the GEqOE state e[6], given the solution K of the Kepler
// equation for its reduced longitude. The state is rebuilt here in its own grouping rather
// than through geqoe2rv_state: the two evaluate some quantities differently (r is the
// length of the rebuilt position here, not the closed form), so sharing code would change
// bits. Do not regroup or hoist anything.
template <class V>
inline void get_pYpEq_state(const V* e, const V& K, const InverseJacobianConstants& m, V* J) {
    using lanes::pow;
    using lanes::sincos;
    using lanes::sqrt;
    auto dot3 = [](const auto* a, const auto* b) {
        return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
    };

    const V nu = e[0];
    const V q1 = e[1];
    const V q2 = e[2];
    const V p1 = e[3];
    const V p2 = e[4];

    V sK;
    V cK;
    sincos(K, sK, cK);

    // Equinoctial frame.
    const V D = (1.0 + q1 * q1) + q2 * q2;
    const V Di = 1.0 / D;
    const V Di2 = Di + Di;
    const V eX[3] = {((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2, ((-2.0) * q1) * Di};
    const V eY[3] = {(q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2};

    const V beta2 = 1.0 - (p1 * p1 + p2 * p2);
    const V beta = sqrt(beta2);
    const V alpha = 1.0 / (1.0 + beta);
    const V pa = (p1 * alpha) * p2;

    const V nut = m.T * nu;
    const V a = pow(1.0 / (nut * nut), kOneThird);

    const V X = (((1.0 - alpha * (p1 * p1)) * cK + pa * sK) - p2) * a;
    const V Y = (((1.0 - alpha * (p2 * p2)) * sK + pa * cK) - p1) * a;

    // Rebuilt normalised position; the radius is its length.
    V rvec[3];
    for (int j = 0; j < 3; ++j) {
        rvec[j] = eX[j] * X + eY[j] * Y;
    }
    const V r = sqrt((rvec[0] * rvec[0] + rvec[1] * rvec[1]) + rvec[2] * rvec[2]);
    const V ir = 1.0 / r;
    const V u[3] = {rvec[0] * ir, rvec[1] * ir, rvec[2] * ir};
    const V xr = ir * X;
    const V yr = ir * Y;

    const V sa = sqrt(a);
    const V rdot = (p2 * sK - p1 * cK) * (sa * ir);
    const V inu = 1.0 / nut;
    const V c = beta * pow(inu, kOneThird);

    const V r3 = (r * r) * r;
    const V U = (1.0 - 3.0 * u[2] * u[2]) * (m.k / r3);
    const V h = sqrt(c * c - ((r + r) * r) * U);
    const V hr = h * ir;

    // Rebuilt normalised velocity.
    const V Xd = xr * rdot - yr * hr;
    const V Yd = yr * rdot + xr * hr;
    V v[3];
    for (int j = 0; j < 3; ++j) {
        v[j] = eX[j] * Xd + eY[j] * Yd;
    }

    // Unit angular momentum of the rebuilt vectors and the transverse unit vector.
    const V hx = rvec[1] * v[2] - rvec[2] * v[1];
    const V hy = rvec[2] * v[0] - rvec[0] * v[2];
    const V hz = rvec[0] * v[1] - rvec[1] * v[0];
    const V hn = sqrt((hx * hx + hy * hy) + hz * hz);
    const V ihn = 1.0 / hn;
    const V hh[3] = {hx * ihn, hy * ihn, hz * ihn};
    const V t[3] = {u[2] * hh[1] - u[1] * hh[2], u[0] * hh[2] - u[2] * hh[0],
                    u[1] * hh[0] - u[0] * hh[1]};

    // Derivatives of the normalised position with respect to each element
    // (nu here stands for the normalised mean motion).
    const V nu3 = 3.0 * nut;
    const V dnu = (-(r + r)) / nu3;
    const V m2D = (-2.0) / D;
    const V p2D = -m2D;  // 2/D, bit for bit

    const V aln = (alpha * rdot) / nut;
    const V ap2 = p2 * aln;
    const V ap1 = aln * p1;
    const V bba = beta2 * a;
    const V aab = ((alpha * a) * beta) * ir;
    const V rb = r / bba + aab;

    const V Q1 = yr * a + ap2;
    const V P1u = -Q1;
    const V P1t = -(a * (xr + (rb * p2 + X / bba)));
    const V P2u = ap1 - a * xr;
    const V P2t = a * (yr + (rb * p1 + Y / bba));
    const V cr = c * ir;

    V d_nu[3], d_q1[3], d_q2[3], d_p1[3], d_p2[3], d_L[3];
    for (int j = 0; j < 3; ++j) {
        d_nu[j] = u[j] * dnu;
        d_q1[j] = (t[j] * (q2 * r) + hh[j] * X) * m2D;
        d_q2[j] = (t[j] * (q1 * r) + hh[j] * Y) * p2D;
        d_p1[j] = P1u * u[j] + t[j] * P1t;
        d_p2[j] = P2u * u[j] + t[j] * P2t;
        d_L[j] = (u[j] * rdot + cr * t[j]) * inu;
    }

    // Gradient of the J2 potential. The x and y components keep their 0*dz term:
    // it decides the sign of a zero and turns an infinite dz into NaN.
    const V w15 = 1.0 - 5.0 * u[2] * u[2];
    const V dz = u[2] + u[2];
    const V fG = (3.0 * m.hJ) / (r3 * r);
    const V G[3] = {(u[0] * w15 + 0.0 * dz) * fG, (u[1] * w15 + 0.0 * dz) * fG,
                    (w15 * u[2] + dz) * fG};
    const V Gd_nu = dot3(G, d_nu);
    const V Gd_q1 = dot3(G, d_q1);
    const V Gd_q2 = dot3(G, d_q2);
    const V Gd_p1 = dot3(G, d_p1);
    const V Gd_p2 = dot3(G, d_p2);
    const V Gd_L = dot3(G, d_L);

    // Coefficients of the velocity rows.
    const V ih = 1.0 / h;
    const V rh = ih * r;
    const V i3 = 1.0 / nu3;
    const V Cnu = ((2.0 / nu3) * U - Gd_nu) * rh;
    const V Cq1 = Gd_q1 * (-rh);
    const V Cq2 = Gd_q2 * (-rh);

    const V ar = a * ir;
    const V ba = a / bba;
    const V sai = (sa * (alpha * ar)) * ir;
    const V hc = (h - c) / (r * r);
    const V ch = (c - h) / (r * r);

    const V F1u = (xr + p2) * ba;
    const V F1t = (Xd + p1 * ih) * (-ar);
    const V F1r = p2 * sai;
    const V F1w = (p2 * aab + xr) * a;
    const V C1 = (U * (Q1 + Q1) - Gd_p1 * r) * ih;

    const V F2u = -(ba * (p1 + yr));
    const V F2t = (p2 * ih - Yd) * (-ar);
    const V F2r = -(sai * p1);
    const V F2w = (yr + aab * p1) * a;
    const V C2 = (Gd_p2 * r + U * (P2u + P2u)) * (-ih);

    const V C5 = (Gd_L * r + ((rdot + rdot) / nut) * U) * (-ih);
    const V m1 = (-1.0) / ((r * r) * nut);

    // Positions scale by Re, velocities by Re/T; the nu column carries T because the
    // normalised mean motion is nu*T.
    for (int j = 0; j < 3; ++j) {
        const V W = u[j] * hr - rdot * t[j];
        V* pr = J + 6 * j;
        V* vr = J + 6 * (3 + j);

        pr[0] = (d_nu[j] * m.Re) * m.T;
        pr[1] = d_q1[j] * m.Re;
        pr[2] = d_q2[j] * m.Re;
        pr[3] = d_p1[j] * m.Re;
        pr[4] = d_p2[j] * m.Re;
        pr[5] = d_L[j] * m.Re;

        vr[0] = (Cnu * t[j] + v[j] * i3) * m.Re;
        vr[1] = (((q2 * W - Xd * hh[j]) * p2D + t[j] * Cq1) * m.Re) * m.iT;
        vr[2] = (((q1 * W - hh[j] * Yd) * m2D + t[j] * Cq2) * m.Re) * m.iT;
        vr[3] = (((W * F1u + (t[j] * F1t + u[j] * F1r)) +
                  ((F1w * u[j] + ap2 * t[j]) * hc + C1 * t[j])) *
                 m.Re) *
                m.iT;
        vr[4] = (((W * F2u + (t[j] * F2t + F2r * u[j])) +
                  ((F2w * u[j] + ap1 * t[j]) * ch + C2 * t[j])) *
                 m.Re) *
                m.iT;
        vr[5] =
            (((C5 * t[j] + ((cr * u[j] + rdot * t[j]) * inu) * ch) + u[j] * m1) * m.Re) * m.iT;
    }
}

}  // namespace kelvane_core::geqoe
