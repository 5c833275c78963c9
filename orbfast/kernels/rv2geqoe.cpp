#include "orbfast/kernels/rv2geqoe.hpp"

#include <cmath>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/normalised_units.hpp"

namespace kelvane_core::geqoe {

namespace {

// Per-call constants: normalised units with length Re, time T and mu = 1.
struct Constants {
    double fr;  // 1/Re, position factor
    double fv;  // T/Re, velocity factor
    double fn;  // 1/T, mean motion factor
    double k;   // -(J2*0.5)

    Constants(double J2, double Re, double mu) {
        const double T = time_unit(Re, mu);
        fr = 1.0 / Re;
        fv = T / Re;
        fn = 1.0 / T;
        k = -(J2 * 0.5);
    }
};

// One state (V = double) or several in lockstep (V = Lanes<W>): Cartesian components
// s0..s5 in, GEqOE elements out[6].
//
// Every expression below is written in the exact operation order whose bits the
// rest of the system (and its checkers) reproduce; the build forbids contraction,
// so do not regroup, factor or hoist a reciprocal even where algebra allows it.
template <class V>
inline void rv2geqoe_state(const V& s0, const V& s1, const V& s2, const V& s3, const V& s4,
                           const V& s5, const Constants& cst, V* out) {
    using lanes::atan2;
    using lanes::pow;
    using lanes::sqrt;
    const double fr = cst.fr;
    const double fv = cst.fv;
    const double k = cst.k;

    const V rx = s0 * fr;
    const V ry = s1 * fr;
    const V rz = s2 * fr;
    const V vx = s3 * fv;
    const V vy = s4 * fv;
    const V vz = s5 * fv;

    const V r2 = (rx * rx + ry * ry) + rz * rz;
    const V r = sqrt(r2);
    const V ir = 1.0 / r;
    const V rdot = ((rx * vx + ry * vy) + rz * vz) * ir;
    const V ux = rx * ir;
    const V uy = ry * ir;
    const V uz = rz * ir;
    const V v2 = (vx * vx + vy * vy) + vz * vz;

    // Energy includes the J2 potential, so nu is the generalised mean motion.
    const V U = (1.0 - 3.0 * uz * uz) * (k / (r * r2));
    const V E = (v2 * 0.5 - ir) + U;
    const V nut = pow(E * (-2.0), 1.5);

    const V hx = ry * vz - rz * vy;
    const V hy = rz * vx - rx * vz;
    const V hz = rx * vy - ry * vx;
    const V h2 = (hx * hx + hy * hy) + hz * hz;
    const V h = sqrt(h2);
    const V ih = 1.0 / h;
    const V hhx = hx * ih;
    const V hhy = hy * ih;
    const V hhz = hz * ih;

    // Transverse direction e_theta = h_hat x u.
    const V tx = uz * hhy - uy * hhz;
    const V ty = ux * hhz - uz * hhx;
    const V tz = uy * hhx - ux * hhy;

    // Singular only for retrograde equatorial orbits (h_hat_z = -1), by design.
    const V m = 1.0 / (hhz + 1.0);
    const V q1 = hhx * m;
    const V q2 = (-hhy) * m;

    const V Di = 1.0 / (q2 * q2 + (q1 * q1 + 1.0));
    const V sq = q1 * q2 + q1 * q2;
    const V eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
    const V eXy = sq * Di;
    const V eXz = ((-2.0) * q1) * Di;
    const V eYx = sq * Di;
    const V eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di;
    const V eYz = (q2 + q2) * Di;

    // Generalised angular momentum c = sqrt(h^2 + 2 r^2 U), written through the
    // effective potential.
    const V dr = r2 + r2;
    const V c = sqrt((h2 / dr + U) * dr);

    // Generalised velocity: radial rate plus c/r along e_theta.
    const V cr = ir * c;
    const V wx = ux * rdot + tx * cr;
    const V wy = uy * rdot + ty * cr;
    const V wz = uz * rdot + tz * cr;

    const V Hx = ry * wz - rz * wy;
    const V Hy = rz * wx - rx * wz;
    const V Hz = rx * wy - ry * wx;

    // Generalised Laplace vector g = w x H - u.
    const V gx = (wy * Hz - wz * Hy) - ux;
    const V gy = (wz * Hx - wx * Hz) - uy;
    const V gz = (wx * Hy - wy * Hx) - uz;

    const V p1 = (eYx * gx + eYy * gy) + eYz * gz;
    const V p2 = (eXx * gx + eXy * gy) + eXz * gz;

    const V X = (eXx * rx + eXy * ry) + eXz * rz;
    const V Y = (eYx * rx + eYy * ry) + eYz * rz;

    const V beta = sqrt((1.0 - p1 * p1) - p2 * p2);
    const V alpha = 1.0 / (beta + 1.0);
    const V a = pow(1.0 / (nut * nut), kOneThird);
    const V iab = 1.0 / (beta * a);

    const V pa = (p1 * alpha) * p2;
    const V C = ((1.0 - (p2 * p2) * alpha) * X - Y * pa) * iab + p2;
    const V S = ((1.0 - (p1 * p1) * alpha) * Y - pa * X) * iab + p1;
    // K is left in (-pi, pi]; L is deliberately not wrapped.
    const V K = atan2(S, C);
    const V L = (p1 * X - Y * p2) * iab + K;

    out[0] = nut * cst.fn;
    out[1] = q1;
    out[2] = q2;
    out[3] = p1;
    out[4] = p2;
    out[5] = L;
}

// The conversion loop, with the store of each finished state left to `store(i, out)`:
// the row kernel writes rows, the column kernel six separate arrays.
template <class Store>
inline void rv2geqoe_loop(const double* y, std::size_t n, double J2, double Re, double mu,
                          Store store) {
    const Constants cst(J2, Re, mu);
    lanes::in_lockstep(n, [&](std::size_t i, auto tag) {
        using V = decltype(tag);
        using lanes::load;
        const double* s = y + i * 6;
        V out[6];
        rv2geqoe_state(load<V>(s, 6, 0), load<V>(s, 6, 1), load<V>(s, 6, 2), load<V>(s, 6, 3),
                       load<V>(s, 6, 4), load<V>(s, 6, 5), cst, out);
        store(i, out);
    });
}

}  // namespace

void rv2geqoe_kernel(const double* y, double* eq, std::size_t n, double J2, double Re,
                     double mu) {
    rv2geqoe_loop(y, n, J2, Re, mu,
                  [eq](std::size_t i, const auto* out) { lanes::store<6>(eq + i * 6, out); });
}

void rv2geqoe_columns_kernel(const double* y, double* const* cols, std::size_t n, double J2,
                             double Re, double mu) {
    rv2geqoe_loop(y, n, J2, Re, mu, [cols](std::size_t i, const auto* out) {
        for (int k = 0; k < 6; ++k) {
            lanes::scatter(cols[k] + i, 1, out[k]);
        }
    });
}

}  // namespace kelvane_core::geqoe
