// Reduction of a generalised mean longitude into [0, 2*pi) before a Kepler solve.
#pragma once

#include <cmath>

namespace kelvane_core::geqoe {

// 2*pi as the double every reduction uses.
inline constexpr double kTwoPi = 6.283185307179586;

// reduce_longitude - exact remainder fmod(L, 2*pi) (sign of L), then +2*pi if negative.
//
// Notes:
//  1. A tiny negative L becomes exactly kTwoPi after the addition, so the result can
//     equal 2*pi; -0.0 is not below zero and stays -0.0; NaN and +-inf give NaN.
inline double reduce_longitude(double L) {
    double t = std::fmod(L, kTwoPi);
    if (t < 0.0) {
        t += kTwoPi;
    }
    return t;
}

}  // namespace kelvane_core::geqoe
