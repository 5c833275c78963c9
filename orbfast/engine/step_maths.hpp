// The exponential and logarithm of the step-size rule, lane by lane, from IEEE
// arithmetic alone.
//
// The maths library's pow/exp/log are picked at run time among variants (an FMA one on
// some processors), so a step size computed with them could differ in its last bits from
// one machine to another, and every propagated bit after it. These use only additions,
// multiplications, one division and bit operations: the same bits on every machine, in
// every lane, for the baseline and the AVX2 builds. Their accuracy, a few units of 1e-15
// relative, is far beyond what a step size needs.
#pragma once

#include <cstdint>

#include "orbfast/engine/series_arithmetic.hpp"

namespace kelvane_core::geqoe::step_maths {

template <class V>
struct IntOf {
    typedef std::int64_t type __attribute__((vector_size(sizeof(V))));
};

// log_lanes - the natural logarithm of positive, finite, normal x.
template <class V>
KELVANE_ALWAYS_INLINE V log_lanes(const V& x) {
    using I = typename IntOf<V>::type;
    const I bits = (I)x;
    // x = 2^e f with f in [sqrt(1/2), sqrt(2)): the series below converges fastest there.
    I e = (bits >> 52) - 1023;
    I m = (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    const I big = m > 0x3ff6a09e667f3bcdLL;  // f > sqrt(2): halve it
    m = m - (big & 0x0010000000000000LL);
    e = e - big;  // big is -1 (all bits set) where true
    const V f = (V)m;
    // e as a double: the bits of 2^52 plus a non-negative integer j < 2^52 are those of
    // 2^52 + j, so 2^52 + (e + 1024) is read off the bits and the offset taken away.
    const I eb = (e + 1024) + 0x4330000000000000LL;
    const V ed = (V)eb - (4503599627370496.0 + 1024.0);
    // log f = 2 atanh(s), s = (f - 1)/(f + 1), |s| < 0.172.
    const V s = (f - 1.0) / (f + 1.0);
    const V s2 = s * s;
    V p = s2 * 0.0 + 2.0 / 21.0;
    p = p * s2 + 2.0 / 19.0;
    p = p * s2 + 2.0 / 17.0;
    p = p * s2 + 2.0 / 15.0;
    p = p * s2 + 2.0 / 13.0;
    p = p * s2 + 2.0 / 11.0;
    p = p * s2 + 2.0 / 9.0;
    p = p * s2 + 2.0 / 7.0;
    p = p * s2 + 2.0 / 5.0;
    p = p * s2 + 2.0 / 3.0;
    p = p * s2 + 2.0;
    constexpr double ln2_hi = 0x1.62e42fefa3800p-1;  // ln 2 in two parts: e ln2_hi is exact
    constexpr double ln2_lo = 0x1.ef35793c76730p-45;
    return ed * ln2_hi + (s * p + ed * ln2_lo);
}

// exp_lanes - e^y for y in [-700, 700] (outside it the result is meaningless).
template <class V>
KELVANE_ALWAYS_INLINE V exp_lanes(const V& y) {
    using I = typename IntOf<V>::type;
    constexpr double ln2_hi = 0x1.62e42fefa3800p-1;
    constexpr double ln2_lo = 0x1.ef35793c76730p-45;
    constexpr double shift = 0x1.8p52;  // adding it rounds to an integer
    const V nshift = y * 1.4426950408889634 + shift;
    const V n = nshift - shift;
    const V r = (y - n * ln2_hi) - n * ln2_lo;  // |r| <= 0.35
    V p = r * 0.0 + 1.0 / 479001600.0;          // 1/12!
    p = p * r + 1.0 / 39916800.0;
    p = p * r + 1.0 / 3628800.0;
    p = p * r + 1.0 / 362880.0;
    p = p * r + 1.0 / 40320.0;
    p = p * r + 1.0 / 5040.0;
    p = p * r + 1.0 / 720.0;
    p = p * r + 1.0 / 120.0;
    p = p * r + 1.0 / 24.0;
    p = p * r + 1.0 / 6.0;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    // 2^n from its exponent bits: n is in the low bits of nshift.
    const I ni = (I)nshift - 0x4338000000000000LL;  // the bits of shift
    const I scale_bits = (ni + 1023) << 52;
    return p * (V)scale_bits;
}

}  // namespace kelvane_core::geqoe::step_maths
