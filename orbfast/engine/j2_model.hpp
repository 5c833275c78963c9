// The J2 model of the propagation engine: the equations of motion as data.
//
// A model is a value (its parameters) and its dynamics written once as templates on the
// value type. At run time they are evaluated on doubles or packed lanes; at build time
// the recurrence generator (generator/generate_recurrences.cpp) evaluates them on a
// recording type and turns the record into the straight-line Taylor recurrences the
// engine runs (j2_recurrences.hpp in the build directory). A further zonal harmonic is
// one more term here and one more field in J2Model.
#pragma once

#include <cmath>

namespace kelvane_core::geqoe {

// The model as callers give it, in any consistent length and time units.
struct J2Model {
    double J2;  // second zonal harmonic coefficient
    double Re;  // reference (equatorial) radius, length unit
    double mu;  // gravitational parameter, length^3 / time^2
};

// The constants the dynamics read, derived once per call: the generated recurrences and
// every run-time evaluation of the templates below take them in this order.
inline constexpr int kJ2Constants = 2;
inline void j2_constants(const J2Model& m, double* c) {
    c[0] = m.mu;
    c[1] = ((1.5 * m.J2) * m.mu) * (m.Re * m.Re);  // k: the J2 strength, mu J2 Re^2 3/2
}

// j2_acceleration - the acceleration (ax, ay, az) at the position (x, y, z).
//
//   a = -mu r / r^3 - k r / r^5 (1 - 5 z^2/r^2) - 2 k z ez / r^5
//
// with k = (3/2) mu J2 Re^2. Written in the operations that are cheapest as Taylor
// series: three squares, one reciprocal, one square root and seven products (the sums
// and the scalings by constants cost next to nothing), no power function, so that the
// same code gives the same bits in every lane of every instruction set.
template <class V, class C>
inline void j2_acceleration(const V& x, const V& y, const V& z, const C* c, V& ax, V& ay,
                            V& az) {
    using std::sqrt;
    const C& mu = c[0];
    const C& k = c[1];
    const V zz = z * z;
    const V r2 = (x * x + y * y) + zz;
    const V ir2 = 1.0 / r2;
    const V ir3 = ir2 * sqrt(ir2);
    const V ir5 = ir3 * ir2;
    const V s5 = ir5 * (zz * ir2);  // z^2 / r^7
    const V g = ((-mu) * ir3 - k * ir5) + (5.0 * k) * s5;
    const V gz = g - (2.0 * k) * ir5;
    ax = x * g;
    ay = y * g;
    az = z * gz;
}

// j2_potential - the potential energy per unit mass at (x, y, z), whose negative gradient
// is j2_acceleration():  -mu / r + (k / 3) (3 z^2 / r^2 - 1) / r^3.
template <class V, class C>
inline V j2_potential(const V& x, const V& y, const V& z, const C* c) {
    using std::sqrt;
    const C& mu = c[0];
    const C& k = c[1];
    const V zz = z * z;
    const V r2 = (x * x + y * y) + zz;
    const V ir2 = 1.0 / r2;
    const V ir1 = sqrt(ir2);
    const V ir3 = ir2 * ir1;
    return (k / 3.0) * (ir3 * (3.0 * (zz * ir2) - 1.0)) - mu * ir1;
}

}  // namespace kelvane_core::geqoe
