#include "orbfast/kernels/get_pEqpY.hpp"

#include <cmath>

namespace kelvane_core::geqoe {

// The forward quantities here are deliberately grouped on their own terms (velocity
// factor as a product, q1/q2 as true quotients, 1 - (p1^2 + p2^2), ...), not as in
// rv2geqoe_kernel; the Jacobian's bits are fixed by this grouping, so the two kernels
// must not share forward code. Do not regroup, factor or hoist reciprocals.
void get_pEqpY_kernel(const double* y, double* jac, std::size_t n, double J2, double Re,
                      double mu) {
    // Normalised units: length Re, time T, mu = 1.
    const double T = std::sqrt(((Re * Re) * Re) / mu);
    const double fr = 1.0 / Re;
    const double fi = fr * T;
    const double k = -(J2 * 0.5);
    // Back to physical units: velocity columns pick up T/Re, the position columns of
    // the nu row 1/(Re T) since nu itself carries 1/T.
    const double fc = T / Re;
    const double fn = 1.0 / (Re * T);
    const double third = 1.0 / 3.0;

    for (std::size_t i = 0; i < n; ++i) {
        const double* s = y + i * 6;
        double* J = jac + i * 36;

        const double rx = s[0] * fr;
        const double ry = s[1] * fr;
        const double rz = s[2] * fr;
        const double vx = s[3] * fi;
        const double vy = s[4] * fi;
        const double vz = s[5] * fi;

        const double r2 = (rx * rx + ry * ry) + rz * rz;
        const double r = std::sqrt(r2);
        const double ir = 1.0 / r;
        const double v2 = (vx * vx + vy * vy) + vz * vz;
        const double ux = rx * ir;
        const double uy = ry * ir;
        const double uz = rz * ir;

        const double w13 = 1.0 - 3.0 * uz * uz;
        const double U = (k / (r2 * r)) * w13;
        const double E = (0.5 * v2 - ir) + U;
        const double nut = std::pow(E * (-2.0), 1.5);
        const double a = std::pow(1.0 / (nut * nut), third);

        const double hx = ry * vz - rz * vy;
        const double hy = rz * vx - rx * vz;
        const double hz = rx * vy - ry * vx;
        const double h2 = (hx * hx + hy * hy) + hz * hz;
        const double h = std::sqrt(h2);
        const double ih = 1.0 / h;
        const double hhx = hx * ih;
        const double hhy = hy * ih;
        const double hhz = hz * ih;

        const double q1 = hhx / (1.0 + hhz);
        const double q2 = (-hhy) / (1.0 + hhz);

        const double D = (1.0 + q1 * q1) + q2 * q2;
        const double Di = 1.0 / D;
        const double Di2 = Di + Di;
        const double eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
        const double eXy = (q1 * q2) * Di2;
        const double eXz = ((-2.0) * q1) * Di;
        const double eYx = (q1 * q2) * Di2;
        const double eYy = ((1.0 + q1 * q1) - q2 * q2) * Di;
        const double eYz = Di2 * q2;

        const double X = (eXx * rx + eXy * ry) + eXz * rz;
        const double Y = (eYx * rx + eYy * ry) + eYz * rz;

        const double dr = r2 + r2;
        const double c = std::sqrt((h2 / dr + U) * dr);
        const double rdot = ((rx * vx + ry * vy) + rz * vz) * ir;

        const double tx = uz * hhy - uy * hhz;
        const double ty = ux * hhz - uz * hhx;
        const double tz = uy * hhx - ux * hhy;
        const double cr = ir * c;
        const double wx = ux * rdot + tx * cr;
        const double wy = uy * rdot + ty * cr;
        const double wz = uz * rdot + tz * cr;
        const double Hx = ry * wz - rz * wy;
        const double Hy = rz * wx - rx * wz;
        const double Hz = rx * wy - ry * wx;
        const double gx = (wy * Hz - wz * Hy) - ux;
        const double gy = (wz * Hx - wx * Hz) - uy;
        const double gz = (wx * Hy - wy * Hx) - uz;

        const double p1 = (eYx * gx + eYy * gy) + eYz * gz;
        const double p2 = (eXx * gx + eXy * gy) + eXz * gz;

        const double beta2 = 1.0 - (p1 * p1 + p2 * p2);
        const double beta = std::sqrt(beta2);
        const double alpha = 1.0 / (1.0 + beta);

        // d(nu~)/dE = -3 sqrt(-2E) = -3/sqrt(a).
        const double sa = std::sqrt(a);
        const double gE = (-3.0) / sa;

        // Gradient of the J2 potential in normalised position. (0 - uz*u) is a
        // subtraction from +0, not a negation: for uz = 0 the two differ in the sign
        // of a zero, which shows in the bits of G (signed zeros when J2 = 0).
        const double m3 = (-3.0) * w13;
        const double m6 = (-6.0) * uz;
        const double kr4 = k / (((r * r) * r) * r);
        const double Gx = (m3 * ux + (0.0 - uz * ux) * m6) * kr4;
        const double Gy = (m3 * uy + (0.0 - uz * uy) * m6) * kr4;
        const double Gz = ((1.0 - uz * uz) * m6 + m3 * uz) * kr4;

        const double cu = (nut * ((-3.0) * a)) / r2;

        const double eYv = (eYx * vx + eYy * vy) + eYz * vz;
        const double eXv = (eXx * vx + eXy * vy) + eXz * vz;
        const double dh = h + h;

        // q1, q2 depend on the state only through h_hat.
        const double A1 = (eYv * (-D)) / dh;
        const double B1 = (Y * D) / dh;
        const double A2 = ((-D) * eXv) / dh;
        const double B2 = (D * X) / dh;

        const double yr = ir * Y;
        const double xr = ir * X;
        const double kappa = 2.0 - c / h;
        const double hcr = h / (c * r);
        const double ba = beta2 * a;
        const double rba = r / ba;
        const double rb = r + ba;
        const double qv = q2 * eYv - q1 * eXv;
        const double qr = Y * q2 - X * q1;
        const double rc = rdot / c;

        // p1 row: P* multiply position-column vectors, V* velocity-column vectors;
        // suffix u = radial, t = transverse, h = h_hat, G = J2 gradient.
        const double p1Pu = (p1 + yr) / r;
        const double p1Pt = (X / a + kappa * p2) * hcr;
        const double p1Ph = (p2 * qv) * ih;
        const double p1PG = (r * (p1 + yr) + yr * ba) * rba;
        const double p1Vu = (-c) * xr;
        const double p1Vt = ((yr + yr) - X * rc) * h;
        const double p1Vh = ih * (p2 * qr);

        const double p2Pu = (p2 + xr) / r;
        const double p2Pt = (Y / a + kappa * p1) * hcr;
        const double p2Ph = (p1 * qv) * ih;
        const double p2PG = (r * (p2 + xr) + xr * ba) * rba;
        const double p2Vu = yr * c;
        const double p2Vt = ((xr + xr) + rc * Y) * h;
        const double p2Vh = (p1 * qr) * ih;

        const double LPu = (alpha * ba - beta * r) * (rdot / (c * r));
        const double LPt = ((alpha / a) * (ba - r) + kappa) * hcr;
        const double LPh = qv * ih;
        const double LPG = (((rdot * r) / c) * rb) * alpha;
        const double LVu = ((c / r) * alpha) * (r - ba) - (r + r) / sa;
        const double LVt = (((rdot * h) / c) * alpha) * rb;
        const double LVh = ih * qr;

        const double u[3] = {ux, uy, uz};
        const double t[3] = {tx, ty, tz};
        const double hh[3] = {hhx, hhy, hhz};
        const double G[3] = {Gx, Gy, Gz};
        const double v[3] = {vx, vy, vz};

        // Every one of the 36 entries is written, so the block needs no zero-fill.
        for (int j = 0; j < 3; ++j) {
            J[0 + j] = (gE * G[j] + cu * u[j]) * fn;
            J[3 + j] = (gE * v[j]) * fr;

            J[6 + j] = (A1 * hh[j]) * fr;
            J[9 + j] = (B1 * hh[j]) * fc;

            J[12 + j] = (A2 * hh[j]) * fr;
            J[15 + j] = (B2 * hh[j]) * fc;

            J[18 + j] = (((p1Pu * u[j] - p1Pt * t[j]) - p1Ph * hh[j]) + p1PG * G[j]) * fr;
            J[21 + j] = ((p1Vt * t[j] + p1Vu * u[j]) + p1Vh * hh[j]) * fc;

            J[24 + j] = (((p2Pt * t[j] + p2Pu * u[j]) + p2Ph * hh[j]) + p2PG * G[j]) * fr;
            J[27 + j] = ((p2Vt * t[j] + p2Vu * u[j]) - p2Vh * hh[j]) * fc;

            J[30 + j] = (((LPu * u[j] - LPt * t[j]) - LPh * hh[j]) + LPG * G[j]) * fr;
            J[33 + j] = ((LVu * u[j] + LVt * t[j]) + LVh * hh[j]) * fc;
        }
    }
}

}  // namespace kelvane_core::geqoe
