// The half-turn about the x axis, (x, y, z, vx, vy, vz) -> (x, -y, -z, vx, -vy, -vz): a
// symmetry of the J2 problem that maps inclination i to 180 deg - i. Retrograde states
// are propagated as their prograde mirror, whose GEqOE stay well conditioned (q = tan i/2
// grows without bound as i nears 180 deg), and mapped back by sign flips, exactly.
#pragma once

#include <cstddef>

namespace kelvane_core::geqoe {

// Whether the Cartesian state y[6] is retrograde: its angular momentum has h_z < 0.
// A state and its mirror have opposite h_z exactly, so exactly one of two mirrored
// states with h_z != 0 is retrograde; h_z = 0 (polar, rectilinear) and NaN are not.
inline bool retrograde(const double* y) { return y[0] * y[4] - y[1] * y[3] < 0.0; }

// The sign of each Cartesian component under the mirror.
inline constexpr bool kMirrorFlips[6] = {false, true, true, false, true, true};

// mirror_states - the mirror of the M Cartesian states rows[M*6], in place. Flips sign
// bits only (no rounding; NaN stays NaN).
inline void mirror_states(double* rows, std::size_t M) {
    for (std::size_t k = 0; k < M; ++k) {
        for (int c = 0; c < 6; ++c) {
            if (kMirrorFlips[c]) rows[6 * k + c] = -rows[6 * k + c];
        }
    }
}

// mirror_transitions - S . Phi . S for the M Cartesian transition matrices stm (entry
// [i][j][k] at (i*6 + j)*stride + k, stride >= M), S = diag(1, -1, -1, 1, -1, -1), in
// place: the matrix of a mirrored propagation in the frame of the original. Flips sign
// bits only.
inline void mirror_transitions(double* stm, std::size_t M, std::size_t stride) {
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            if (kMirrorFlips[i] != kMirrorFlips[j]) {
                double* run = stm + static_cast<std::size_t>(6 * i + j) * stride;
                for (std::size_t k = 0; k < M; ++k) run[k] = -run[k];
            }
        }
    }
}

}  // namespace kelvane_core::geqoe
