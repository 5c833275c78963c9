// The normalised units every kernel computes in: length Re, time T = sqrt(Re^3/mu),
// gravitational parameter 1.
#pragma once

#include <cmath>

namespace kelvane_core::geqoe {

// time_unit - T = sqrt(((Re*Re)*Re)/mu) in the time unit of mu (about 806 s for the
// Earth in km and s). Every kernel derives its scale factors from this one grouping.
inline double time_unit(double Re, double mu) { return std::sqrt(((Re * Re) * Re) / mu); }

// The double nearest 1/3: the exponent of the generalised semi-major axis a =
// (1/nu^2)^(1/3) and of the generalised angular momentum. Written out so that no reader
// wonders whether 1.0/3.0 folds to the same double (it does).
inline constexpr double kOneThird = 0.3333333333333333;

}  // namespace kelvane_core::geqoe
