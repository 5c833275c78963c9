// The zonal model of the propagation engine: the field of an axially symmetric body to
// degree kZonalMaxDegree, as data.
//
// The same shape as j2_model.hpp: the model is a value, its dynamics are templates on the
// value type, evaluated at run time on doubles or packed lanes and at build time on the
// recording type of the recurrence generator (zonal_recurrences.hpp in the build
// directory). Only + - * / and one square root, no power function and no maths library, so
// every lane of every instruction set gives the same bits.
//
// A model with J2 alone is propagated through j2_model.hpp, whose bits the engine keeps;
// this one agrees with it to rounding, not to the bit (other operations, other order).
#pragma once

#include <cmath>

namespace kelvane_core::geqoe {

// The highest degree the templates and the generated recurrences take.
inline constexpr int kZonalMaxDegree = 8;

// The model as callers give it, in any consistent length and time units.
//
// J[n] is the (unnormalised) zonal coefficient of degree n for 2 <= n <= nmax; J[0], J[1]
// and the entries above nmax are not read. nmax is 2..kZonalMaxDegree.
struct ZonalModel {
    double Re = 0.0;  // reference (equatorial) radius, length unit
    double mu = 0.0;  // gravitational parameter, length^3 / time^2
    double J[kZonalMaxDegree + 1] = {};
    int nmax = 2;
};

// zonal_model_of_j2 - the zonal model with J2 alone.
inline ZonalModel zonal_model_of_j2(double J2, double Re, double mu) {
    ZonalModel m;
    m.Re = Re;
    m.mu = mu;
    m.J[2] = J2;
    m.nmax = 2;
    return m;
}

// The constants the dynamics read, derived once per call: c[0] = mu and, for degree
// n = 2..kZonalMaxDegree, c[n - 1] = mu J_n Re^n (0 above the model's nmax). The
// generated recurrences take them in this order.
inline constexpr int kZonalConstants = kZonalMaxDegree;
inline constexpr int zonal_strength(int n) { return n - 1; }
inline void zonal_constants(const ZonalModel& m, double* c) {
    c[0] = m.mu;
    double ren = m.Re;  // Re^n, by repeated products
    for (int n = 2; n <= kZonalMaxDegree; ++n) {
        ren = ren * m.Re;
        c[zonal_strength(n)] = n <= m.nmax ? (m.J[n] * m.mu) * ren : 0.0;
    }
}

// The field, from the potential energy per unit mass
//
//   U = -mu/r + sum over n of c_n P_n(u) / r^(n+1),   u = z/r,  c_n = mu J_n Re^n,
//
// with the Legendre polynomials from P_0 = 1, P_1 = u and
//   n P_n = (2n - 1) u P_(n-1) - (n - 1) P_(n-2),
// and their derivatives, which need no further product with u, from
//   P'_n = P'_(n-2) + (2n - 1) P_(n-1),   P'_0 = 0, P'_1 = 1.
// The gradient of the term of degree n is
//   x_i-part:  -x_i (n+1 P_n + u P'_n) / r^(n+3) = -x_i P'_(n+1) / r^(n+3)
//   z-part:    d/dz [P_n / r^(n+1)] = -(n+1) P_(n+1) / r^(n+2)
// (the identities (n+1) P_n + u P'_n = P'_(n+1) and u P'_(n+1) - P'_n = (n+1) P_(n+1)),
// so that a = -grad U is, with rho = 1/r,
//
//   ax = x g,  ay = y g,  g  = (1/r^3) (sum c_n rho^n P'_(n+1) - mu)
//   az = (1/r^2) (sum (n+1) c_n rho^n P_(n+1) - mu u)
//
// each sum a Horner scheme in rho. As Taylor series every degree costs three products
// (u P_(n-1) and one Horner step of each sum); scalings by constants cost next to nothing,
// and the literal factors of the recursion are folded quotients (a product per
// coefficient, not a division).

namespace zonal_detail {

// The Legendre polynomials P_0..P_(Degree+1) at u (P_0 = 1 is not stored: P[0] is unused)
// and their derivatives D_2..D_(Degree+1) (D_0 = 0, D_1 = 1 likewise implicit).
template <int Degree, class V>
struct Legendre {
    V P[Degree + 2];
    V D[Degree + 2];
};

template <int Degree, class V>
inline void legendre(const V& u, Legendre<Degree, V>& l) {
    l.P[1] = u;
    l.P[2] = 1.5 * (u * u) - 0.5;
    l.D[2] = 3.0 * u;
    for (int n = 3; n <= Degree + 1; ++n) {
        // Literal quotients, folded once: no division per coefficient of a series.
        const double a = (2.0 * n - 1.0) / n;
        const double b = (n - 1.0) / n;
        l.P[n] = a * (u * l.P[n - 1]) - b * l.P[n - 2];
        const double odd = 2.0 * n - 1.0;
        l.D[n] = n == 3 ? 1.0 + odd * l.P[2] : l.D[n - 2] + odd * l.P[n - 1];
    }
}

}  // namespace zonal_detail

// zonal_acceleration - the acceleration (ax, ay, az) at the position (x, y, z) of the
// terms to degree Degree (2..kZonalMaxDegree) with the constants c of zonal_constants().
// Constants of degrees above the model's are 0: their terms add exact zeros, so the
// result has the bits of the model's own degree (but for the sign of an exact zero).
// r = 0 gives non-finite values.
template <int Degree = kZonalMaxDegree, class V, class C>
inline void zonal_acceleration(const V& x, const V& y, const V& z, const C* c, V& ax, V& ay,
                               V& az) {
    static_assert(Degree >= 2 && Degree <= kZonalMaxDegree, "degree 2..kZonalMaxDegree");
    using std::sqrt;
    const C& mu = c[0];
    const V r2 = (x * x + y * y) + z * z;
    const V ir2 = 1.0 / r2;
    const V rho = sqrt(ir2);
    const V ir3 = ir2 * rho;
    const V u = z * rho;
    zonal_detail::Legendre<Degree, V> l;
    zonal_detail::legendre(u, l);
    const C& top = c[zonal_strength(Degree)];
    V sg = top * l.D[Degree + 1];
    V sz = ((Degree + 1.0) * top) * l.P[Degree + 1];
    for (int n = Degree - 1; n >= 2; --n) {
        const C& cn = c[zonal_strength(n)];
        sg = sg * rho + cn * l.D[n + 1];
        sz = sz * rho + ((n + 1.0) * cn) * l.P[n + 1];
    }
    const V g = ir3 * (ir2 * sg - mu);
    ax = x * g;
    ay = y * g;
    az = ir2 * (ir2 * sz - mu * u);
}

// zonal_potential - the potential energy per unit mass at (x, y, z), whose negative
// gradient is zonal_acceleration():  (1/r) (rho^2 sum c_n rho^(n-2) P_n(u) - mu).
template <int Degree = kZonalMaxDegree, class V, class C>
inline V zonal_potential(const V& x, const V& y, const V& z, const C* c) {
    static_assert(Degree >= 2 && Degree <= kZonalMaxDegree, "degree 2..kZonalMaxDegree");
    using std::sqrt;
    const C& mu = c[0];
    const V r2 = (x * x + y * y) + z * z;
    const V ir2 = 1.0 / r2;
    const V rho = sqrt(ir2);
    const V u = z * rho;
    zonal_detail::Legendre<Degree, V> l;
    zonal_detail::legendre(u, l);
    V s = c[zonal_strength(Degree)] * l.P[Degree];
    for (int n = Degree - 1; n >= 2; --n) s = s * rho + c[zonal_strength(n)] * l.P[n];
    return rho * (ir2 * s - mu);
}

}  // namespace kelvane_core::geqoe
