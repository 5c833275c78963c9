#include "orbfast/kernels/get_pEqpY.hpp"

#include <cmath>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/normalised_units.hpp"

namespace kelvane_core::geqoe {

namespace {

// Per-call constants: normalised units with length Re, time T and mu = 1.
struct Constants {
    double fr;     // 1/Re: normalises positions, scales the position columns back
    double fv_in;  // (1/Re)*T, normalises the input velocities (a product, not T/Re)
    double k;      // -(J2*0.5)
    // Back to physical units: velocity columns pick up T/Re, the position columns of
    // the nu row 1/(Re T) since nu itself carries 1/T.
    double fv_col;     // T/Re
    double fn_nu_row;  // 1/(Re T)

    Constants(double J2, double Re, double mu) {
        const double T = time_unit(Re, mu);
        fr = 1.0 / Re;
        fv_in = fr * T;
        k = -(J2 * 0.5);
        fv_col = T / Re;
        fn_nu_row = 1.0 / (Re * T);
    }
};

// One state (V = double) or several in lockstep (V = Lanes<W>): Cartesian components
// s0..s5 in, the 6x6 block J[36] out, row-major.
//
// The forward quantities here are deliberately grouped on their own terms (velocity
// factor as a product, q1/q2 as true quotients, 1 - (p1^2 + p2^2), ...), not as in
// rv2geqoe_kernel; the Jacobian's bits are fixed by this grouping, so the two kernels
// must not share forward code. Do not regroup, factor or hoist reciprocals.
template <class V>
inline void get_pEqpY_state(const V& s0, const V& s1, const V& s2, const V& s3, const V& s4,
                            const V& s5, const Constants& cst, V* J) {
    using lanes::pow;
    using lanes::sqrt;
    const double fr = cst.fr;
    const double fv_in = cst.fv_in;
    const double k = cst.k;
    const double fv_col = cst.fv_col;
    const double fn_nu_row = cst.fn_nu_row;

    const V rx = s0 * fr;
    const V ry = s1 * fr;
    const V rz = s2 * fr;
    const V vx = s3 * fv_in;
    const V vy = s4 * fv_in;
    const V vz = s5 * fv_in;

    const V r2 = (rx * rx + ry * ry) + rz * rz;
    const V r = sqrt(r2);
    const V ir = 1.0 / r;
    const V v2 = (vx * vx + vy * vy) + vz * vz;
    const V ux = rx * ir;
    const V uy = ry * ir;
    const V uz = rz * ir;

    const V w13 = 1.0 - 3.0 * uz * uz;
    const V U = (k / (r2 * r)) * w13;
    const V E = (0.5 * v2 - ir) + U;
    const V nut = pow(E * (-2.0), 1.5);
    const V a = pow(1.0 / (nut * nut), kOneThird);

    const V hx = ry * vz - rz * vy;
    const V hy = rz * vx - rx * vz;
    const V hz = rx * vy - ry * vx;
    const V h2 = (hx * hx + hy * hy) + hz * hz;
    const V h = sqrt(h2);
    const V ih = 1.0 / h;
    const V hhx = hx * ih;
    const V hhy = hy * ih;
    const V hhz = hz * ih;

    const V q1 = hhx / (1.0 + hhz);
    const V q2 = (-hhy) / (1.0 + hhz);

    const V D = (1.0 + q1 * q1) + q2 * q2;
    const V Di = 1.0 / D;
    const V Di2 = Di + Di;
    const V eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
    const V eXy = (q1 * q2) * Di2;
    const V eXz = ((-2.0) * q1) * Di;
    const V eYx = (q1 * q2) * Di2;
    const V eYy = ((1.0 + q1 * q1) - q2 * q2) * Di;
    const V eYz = Di2 * q2;

    const V X = (eXx * rx + eXy * ry) + eXz * rz;
    const V Y = (eYx * rx + eYy * ry) + eYz * rz;

    const V dr = r2 + r2;
    const V c = sqrt((h2 / dr + U) * dr);
    const V rdot = ((rx * vx + ry * vy) + rz * vz) * ir;

    const V tx = uz * hhy - uy * hhz;
    const V ty = ux * hhz - uz * hhx;
    const V tz = uy * hhx - ux * hhy;
    const V cr = ir * c;
    const V wx = ux * rdot + tx * cr;
    const V wy = uy * rdot + ty * cr;
    const V wz = uz * rdot + tz * cr;
    const V Hx = ry * wz - rz * wy;
    const V Hy = rz * wx - rx * wz;
    const V Hz = rx * wy - ry * wx;
    const V gx = (wy * Hz - wz * Hy) - ux;
    const V gy = (wz * Hx - wx * Hz) - uy;
    const V gz = (wx * Hy - wy * Hx) - uz;

    const V p1 = (eYx * gx + eYy * gy) + eYz * gz;
    const V p2 = (eXx * gx + eXy * gy) + eXz * gz;

    const V beta2 = 1.0 - (p1 * p1 + p2 * p2);
    const V beta = sqrt(beta2);
    const V alpha = 1.0 / (1.0 + beta);

    // d(nu~)/dE = -3 sqrt(-2E) = -3/sqrt(a).
    const V sa = sqrt(a);
    const V gE = (-3.0) / sa;

    // Gradient of the J2 potential in normalised position. (0 - uz*u) is a
    // subtraction from +0, not a negation: for uz = 0 the two differ in the sign
    // of a zero, which shows in the bits of G (signed zeros when J2 = 0).
    const V m3 = (-3.0) * w13;
    const V m6 = (-6.0) * uz;
    const V kr4 = k / (((r * r) * r) * r);
    const V Gx = (m3 * ux + (0.0 - uz * ux) * m6) * kr4;
    const V Gy = (m3 * uy + (0.0 - uz * uy) * m6) * kr4;
    const V Gz = ((1.0 - uz * uz) * m6 + m3 * uz) * kr4;

    const V cu = (nut * ((-3.0) * a)) / r2;

    const V eYv = (eYx * vx + eYy * vy) + eYz * vz;
    const V eXv = (eXx * vx + eXy * vy) + eXz * vz;
    const V dh = h + h;

    // q1, q2 depend on the state only through h_hat.
    const V A1 = (eYv * (-D)) / dh;
    const V B1 = (Y * D) / dh;
    const V A2 = ((-D) * eXv) / dh;
    const V B2 = (D * X) / dh;

    const V yr = ir * Y;
    const V xr = ir * X;
    const V kappa = 2.0 - c / h;
    const V hcr = h / (c * r);
    const V ba = beta2 * a;
    const V rba = r / ba;
    const V rb = r + ba;
    const V qv = q2 * eYv - q1 * eXv;
    const V qr = Y * q2 - X * q1;
    const V rc = rdot / c;

    // p1 row: P* multiply position-column vectors, V* velocity-column vectors;
    // suffix u = radial, t = transverse, h = h_hat, G = J2 gradient.
    const V p1Pu = (p1 + yr) / r;
    const V p1Pt = (X / a + kappa * p2) * hcr;
    const V p1Ph = (p2 * qv) * ih;
    const V p1PG = (r * (p1 + yr) + yr * ba) * rba;
    const V p1Vu = (-c) * xr;
    const V p1Vt = ((yr + yr) - X * rc) * h;
    const V p1Vh = ih * (p2 * qr);

    const V p2Pu = (p2 + xr) / r;
    const V p2Pt = (Y / a + kappa * p1) * hcr;
    const V p2Ph = (p1 * qv) * ih;
    const V p2PG = (r * (p2 + xr) + xr * ba) * rba;
    const V p2Vu = yr * c;
    const V p2Vt = ((xr + xr) + rc * Y) * h;
    const V p2Vh = (p1 * qr) * ih;

    const V LPu = (alpha * ba - beta * r) * (rdot / (c * r));
    const V LPt = ((alpha / a) * (ba - r) + kappa) * hcr;
    const V LPh = qv * ih;
    const V LPG = (((rdot * r) / c) * rb) * alpha;
    const V LVu = ((c / r) * alpha) * (r - ba) - (r + r) / sa;
    const V LVt = (((rdot * h) / c) * alpha) * rb;
    const V LVh = ih * qr;

    const V u[3] = {ux, uy, uz};
    const V t[3] = {tx, ty, tz};
    const V hh[3] = {hhx, hhy, hhz};
    const V G[3] = {Gx, Gy, Gz};
    const V v[3] = {vx, vy, vz};
    // Every one of the 36 entries is written, so the block needs no zero-fill.
    for (int j = 0; j < 3; ++j) {
        J[0 + j] = (gE * G[j] + cu * u[j]) * fn_nu_row;
        J[3 + j] = (gE * v[j]) * fr;

        J[6 + j] = (A1 * hh[j]) * fr;
        J[9 + j] = (B1 * hh[j]) * fv_col;

        J[12 + j] = (A2 * hh[j]) * fr;
        J[15 + j] = (B2 * hh[j]) * fv_col;

        J[18 + j] = (((p1Pu * u[j] - p1Pt * t[j]) - p1Ph * hh[j]) + p1PG * G[j]) * fr;
        J[21 + j] = ((p1Vt * t[j] + p1Vu * u[j]) + p1Vh * hh[j]) * fv_col;

        J[24 + j] = (((p2Pt * t[j] + p2Pu * u[j]) + p2Ph * hh[j]) + p2PG * G[j]) * fr;
        J[27 + j] = ((p2Vt * t[j] + p2Vu * u[j]) - p2Vh * hh[j]) * fv_col;

        J[30 + j] = (((LPu * u[j] - LPt * t[j]) - LPh * hh[j]) + LPG * G[j]) * fr;
        J[33 + j] = ((LVu * u[j] + LVt * t[j]) + LVh * hh[j]) * fv_col;
    }
}

}  // namespace

void get_pEqpY_kernel(const double* y, double* jac, std::size_t n, double J2, double Re,
                      double mu) {
    const Constants cst(J2, Re, mu);
    lanes::in_lockstep(n, [&](std::size_t i, auto tag) {
        using V = decltype(tag);
        using lanes::load;
        const double* s = y + i * 6;
        V J[36];
        get_pEqpY_state(load<V>(s, 6, 0), load<V>(s, 6, 1), load<V>(s, 6, 2), load<V>(s, 6, 3),
                        load<V>(s, 6, 4), load<V>(s, 6, 5), cst, J);
        lanes::store<36>(jac + i * 36, J);
    });
}

}  // namespace kelvane_core::geqoe
