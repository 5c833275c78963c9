// Classical (osculating two-body) elements <-> Cartesian state, for elliptic orbits.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// The anomaly that the sixth element is.
enum class AnomalyKind { mean, eccentric, true_anomaly };

// elements_to_cartesian_kernel - n element rows to Cartesian states.
//
// Given:  el[n*6]  rows (a, e, i, RAAN, argument of perigee, anomaly): a in the length
//                  unit, angles in rad (any finite value; i is not reduced)
//         n        row count
//         mu       gravitational parameter (length^3 / time^2; not validated)
//         kind     what the anomaly is
// Returned:
//         y[n*6]   rows (x, y, z, vx, vy, vz)
//
// Notes:
//  1. Two-body motion: the state of the Keplerian ellipse the elements describe, in the
//     frame whose x-y plane the inclination and node are measured from.
//  2. A row with a non-finite entry, a <= 0, or e outside [0, 1) gives a NaN row.
//  3. The mean anomaly is taken to the eccentric one by kepler_elliptic(), which
//     converges for every 0 <= e < 1.
void elements_to_cartesian_kernel(const double* el, double* y, std::size_t n, double mu,
                                  AnomalyKind kind);

// cartesian_to_elements_kernel - n Cartesian states to element rows.
//
// Given:  y[n*6]   rows (x, y, z, vx, vy, vz)
//         n, mu, kind  as elements_to_cartesian_kernel()
// Returned:
//         el[n*6]  rows (a, e, i, RAAN, argument of perigee, anomaly): i in [0, pi], the
//                  three other angles in [0, 2 pi)
//
// Notes:
//  1. A row with a non-finite entry, r = 0, h = 0 (rectilinear motion), or energy >= 0
//     (not a bound orbit) gives a NaN row.
//  2. Equatorial (sin i below kDegenerate): RAAN = 0, the argument of perigee measured
//     from the x axis in the direction of motion. Circular (e below kDegenerate): the
//     argument of perigee = 0, the anomaly measured from the node (from the x axis when
//     also equatorial). Below that threshold the direction is rounding noise of the state
//     itself, so the convention changes the state it gives back by rounding only.
void cartesian_to_elements_kernel(const double* y, double* el, std::size_t n, double mu,
                                  AnomalyKind kind);

// kDegenerate - e and sin i below this are treated as zero (32 DBL_EPSILON).
inline constexpr double kDegenerate = 32.0 * 2.220446049250313e-16;

// kepler_elliptic - E with E - e sin E = M, for 0 <= e < 1 and finite M.
//
// Notes:
//  1. M is reduced to [-pi, pi]; the root lies in [M - e, M + e], where the residual
//     changes sign, and Newton's steps are kept inside that bracket (a bisection where a
//     step would leave it), so it converges for every e below 1, e = 0.99 at perigee
//     included, to a relative step of 4 DBL_EPSILON (tiny E near M = 0 keeps its digits;
//     at most 400 iterations). The result is E for the reduced M (in [-pi, pi]); M = 0
//     gives E = 0 exactly.
double kepler_elliptic(double M, double e);

}  // namespace kelvane_core::geqoe
