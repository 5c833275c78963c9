// The closed-form part of the GEqOE -> Cartesian map for one state whose generalised
// eccentric longitude K is already solved. Shared by geqoe2rv_kernel and the Cartesian
// staged propagation, which solves K once for both this map and its Jacobian.
#pragma once

#include <cmath>

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/kernels/normalised_units.hpp"

namespace kelvane_core::geqoe {

// Per-call constants of the map, computed once from the model parameters.
struct InverseMapConstants {
    double T;  // time unit sqrt(((Re*Re)*Re)/mu)
    double Re;
    double k;   // -(J2*0.5)
    double fv;  // (1/T)*Re, the velocity factor

    InverseMapConstants(double J2, double Re_, double mu)
        : T(time_unit(Re_, mu)), Re(Re_), k(-(J2 * 0.5)), fv((1.0 / T) * Re_) {}
};

// geqoe2rv_state - position pos[3] and velocity vel[3] of the GEqOE state e[6], given the
// solution K of the Kepler equation for its reduced longitude. Every expression keeps the
// grouping the results are reproduced with: do not regroup or hoist anything.
template <class V>
inline void geqoe2rv_state(const V* e, const V& K, const InverseMapConstants& m, V* pos,
                           V* vel) {
    using lanes::pow;
    using lanes::sincos;
    using lanes::sqrt;

    const V nt = e[0] * m.T;  // normalised mean motion
    const V q1 = e[1];
    const V q2 = e[2];
    const V p1 = e[3];
    const V p2 = e[4];

    V sK;
    V cK;
    sincos(K, sK, cK);

    // Equinoctial frame.
    const V Di = 1.0 / ((q1 * q1 + 1.0) + q2 * q2);
    const V s = q1 * q2 + q1 * q2;
    const V eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
    const V eXy = s * Di;
    const V eXz = (q1 * (-2.0)) * Di;
    const V eYx = s * Di;
    const V eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di;
    const V eYz = (q2 + q2) * Di;

    const V beta = sqrt(1.0 - (p1 * p1 + p2 * p2));
    const V alpha = 1.0 / (beta + 1.0);
    // 1/nu^2 rather than 1/nu keeps the position finite for nu < 0.
    const V a = pow(1.0 / (nt * nt), kOneThird);
    const V pa = (p1 * alpha) * p2;

    // In-plane coordinates.
    const V X = (((1.0 - (p1 * p1) * alpha) * cK + pa * sK) - p2) * a;
    const V Y = (((1.0 - (p2 * p2) * alpha) * sK + pa * cK) - p1) * a;

    const V rx = X * eXx + Y * eYx;
    const V ry = X * eXy + Y * eYy;
    const V rz = eXz * X + eYz * Y;
    pos[0] = rx * m.Re;
    pos[1] = ry * m.Re;
    pos[2] = rz * m.Re;

    const V r = ((1.0 - p1 * sK) - p2 * cK) * a;
    const V ir = 1.0 / r;
    const V rdot = (p2 * sK - p1 * cK) * (sqrt(a) * ir);
    const V xr = X * ir;
    const V yr = Y * ir;

    // Generalised angular momentum, then the true one through the J2 potential:
    // h = sqrt(c^2 - 2 r^2 U).
    const V c = pow(1.0 / nt, kOneThird) * beta;
    const V zr = rz * ir;
    const V U = (m.k / ((r * r) * r)) * (1.0 - 3.0 * zr * zr);
    const V h = sqrt(c * c - U * (r * (r + r)));
    const V hr = ir * h;

    const V Xd = rdot * xr - yr * hr;
    const V Yd = rdot * yr + xr * hr;

    const V vx = Xd * eXx + Yd * eYx;
    const V vy = Xd * eXy + Yd * eYy;
    const V vz = eXz * Xd + eYz * Yd;
    vel[0] = vx * m.fv;
    vel[1] = vy * m.fv;
    vel[2] = vz * m.fv;
}

}  // namespace kelvane_core::geqoe
