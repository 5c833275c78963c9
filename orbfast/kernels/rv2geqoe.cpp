#include "orbfast/kernels/rv2geqoe.hpp"

#include <cmath>

namespace kelvane_core::geqoe {

// Every expression below is written in the exact operation order whose bits the
// rest of the system (and its checkers) reproduce; the build forbids contraction,
// so do not regroup, factor or hoist a reciprocal even where algebra allows it.
void rv2geqoe_kernel(const double* y, double* eq, std::size_t n, double J2, double Re,
                     double mu) {
    // Normalised units: length Re, time T, mu = 1.
    const double T = std::sqrt(((Re * Re) * Re) / mu);
    const double fr = 1.0 / Re;
    const double fv = T / Re;
    const double fn = 1.0 / T;
    const double k = -(J2 * 0.5);
    const double third = 1.0 / 3.0;

    for (std::size_t i = 0; i < n; ++i) {
        const double* s = y + i * 6;
        double* o = eq + i * 6;

        const double rx = s[0] * fr;
        const double ry = s[1] * fr;
        const double rz = s[2] * fr;
        const double vx = s[3] * fv;
        const double vy = s[4] * fv;
        const double vz = s[5] * fv;

        const double r2 = (rx * rx + ry * ry) + rz * rz;
        const double r = std::sqrt(r2);
        const double ir = 1.0 / r;
        const double rdot = ((rx * vx + ry * vy) + rz * vz) * ir;
        const double ux = rx * ir;
        const double uy = ry * ir;
        const double uz = rz * ir;
        const double v2 = (vx * vx + vy * vy) + vz * vz;

        // Energy includes the J2 potential, so nu is the generalised mean motion.
        const double U = (1.0 - 3.0 * uz * uz) * (k / (r * r2));
        const double E = (v2 * 0.5 - ir) + U;
        const double nut = std::pow(E * (-2.0), 1.5);

        const double hx = ry * vz - rz * vy;
        const double hy = rz * vx - rx * vz;
        const double hz = rx * vy - ry * vx;
        const double h2 = (hx * hx + hy * hy) + hz * hz;
        const double h = std::sqrt(h2);
        const double ih = 1.0 / h;
        const double hhx = hx * ih;
        const double hhy = hy * ih;
        const double hhz = hz * ih;

        // Transverse direction e_theta = h_hat x u.
        const double tx = uz * hhy - uy * hhz;
        const double ty = ux * hhz - uz * hhx;
        const double tz = uy * hhx - ux * hhy;

        // Singular only for retrograde equatorial orbits (h_hat_z = -1), by design.
        const double m = 1.0 / (hhz + 1.0);
        const double q1 = hhx * m;
        const double q2 = (-hhy) * m;

        const double Di = 1.0 / (q2 * q2 + (q1 * q1 + 1.0));
        const double sq = q1 * q2 + q1 * q2;
        const double eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
        const double eXy = sq * Di;
        const double eXz = ((-2.0) * q1) * Di;
        const double eYx = sq * Di;
        const double eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di;
        const double eYz = (q2 + q2) * Di;

        // Generalised angular momentum c = sqrt(h^2 + 2 r^2 U), written through the
        // effective potential.
        const double dr = r2 + r2;
        const double c = std::sqrt((h2 / dr + U) * dr);

        // Generalised velocity: radial rate plus c/r along e_theta.
        const double cr = ir * c;
        const double wx = ux * rdot + tx * cr;
        const double wy = uy * rdot + ty * cr;
        const double wz = uz * rdot + tz * cr;

        const double Hx = ry * wz - rz * wy;
        const double Hy = rz * wx - rx * wz;
        const double Hz = rx * wy - ry * wx;

        // Generalised Laplace vector g = w x H - u.
        const double gx = (wy * Hz - wz * Hy) - ux;
        const double gy = (wz * Hx - wx * Hz) - uy;
        const double gz = (wx * Hy - wy * Hx) - uz;

        const double p1 = (eYx * gx + eYy * gy) + eYz * gz;
        const double p2 = (eXx * gx + eXy * gy) + eXz * gz;

        const double X = (eXx * rx + eXy * ry) + eXz * rz;
        const double Y = (eYx * rx + eYy * ry) + eYz * rz;

        const double beta = std::sqrt((1.0 - p1 * p1) - p2 * p2);
        const double alpha = 1.0 / (beta + 1.0);
        const double a = std::pow(1.0 / (nut * nut), third);
        const double iab = 1.0 / (beta * a);

        const double pa = (p1 * alpha) * p2;
        const double C = ((1.0 - (p2 * p2) * alpha) * X - Y * pa) * iab + p2;
        const double S = ((1.0 - (p1 * p1) * alpha) * Y - pa * X) * iab + p1;
        // K is left in (-pi, pi]; L is deliberately not wrapped.
        const double K = std::atan2(S, C);
        const double L = (p1 * X - Y * p2) * iab + K;

        o[0] = nut * fn;
        o[1] = q1;
        o[2] = q2;
        o[3] = p1;
        o[4] = p2;
        o[5] = L;
    }
}

}  // namespace kelvane_core::geqoe
