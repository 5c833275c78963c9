// The 6x6 matrix product of the transition-matrix chains.
#pragma once

#include "orbfast/kernels/lanes.hpp"

namespace kelvane_core::geqoe {

// product6 - C = A . B for 6x6 row-major matrices, each sum from 0.0 in increasing m;
// every term is kept, zeros included (an infinite entry times 0.0 is NaN, and signed
// zeros must come out as they do). V is double or a lane type; B's entries may be plain
// doubles.
template <class V, class B>
inline void product6(const V* A, const B* Bm, V* C) {
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            V sum = lanes::splat<V>(0.0);
            for (int m = 0; m < 6; ++m) {
                sum = sum + A[6 * i + m] * Bm[6 * m + j];
            }
            C[6 * i + j] = sum;
        }
    }
}

}  // namespace kelvane_core::geqoe
