// The Taylor-coefficient recurrences of the operations a model is made of, for the
// generated code (j2_recurrences.hpp) to call with the order K as a template argument.
//
// Each function returns coefficient K >= 1 of its result from coefficients 0..K of its
// operands and 0..K-1 of the result. Coefficient 0 is the model's own double operation,
// which the generated code writes out itself. V is double or a packed vector of lanes,
// each lane a separate series: every lane goes through the same IEEE operations in the
// same order, so a lane's bits never depend on the others.
//
// The tangent recurrences (tangent_*) carry the derivatives with respect to the position
// beside the values; their type T holds several directions (separate vectors, or the
// lanes of one), each direction again through the same operations. A series argument is
// anything indexed by the coefficient: an array, or a view of one lane of an array.
//
// The sums of a convolution go into two accumulators, the terms of even and of odd index,
// added at the end: the chain of dependent additions is half as long, which is what
// limits a convolution. The order is fixed, so the bits are too.
#pragma once

#include <cmath>

// Functions that must be compiled into each caller, including callers built for a wider
// instruction set than the default.
#ifndef KELVANE_ALWAYS_INLINE
#define KELVANE_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

// The terms of a sum are inlined too: every operation of a pass stays in the pass's own
// function, which is what lets the sanitizer builds leave the passes uninstrumented as a
// whole (an instrumented term left out of line would read the uninstrumented pass's
// frame). The arithmetic, and so the bits, are the same either way.
#define KELVANE_INLINE_TERM __attribute__((always_inline))

// Packed vectors wider than the baseline instruction set only ever live inside inlined
// code, never across a call.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace kelvane_core::geqoe::series {

// sum<First, Last>(term) - the sum of term(j) for j = First..Last (Last >= First), even
// and odd j apart. Terms of one double or one packed vector are unrolled into
// straight-line code; wider terms (a tangent of several vectors) are summed in a loop,
// whose body is already several vector operations: unrolled, they would make passes too
// large to compile in reasonable time for no faster code.
template <int First, int Last, class F>
KELVANE_ALWAYS_INLINE auto sum(F&& term) {
    auto even = term(First);
    if constexpr (Last == First) {
        return even;
    } else {
        auto odd = term(First + 1);
        if constexpr (sizeof(even) <= 32) {
#pragma GCC unroll 32
            for (int j = First + 2; j <= Last; j += 2) {
                even = even + term(j);
                if (j + 1 <= Last) {
                    odd = odd + term(j + 1);
                }
            }
        } else {
#pragma GCC unroll 1
            for (int j = First + 2; j <= Last; j += 2) {
                even = even + term(j);
                if (j + 1 <= Last) {
                    odd = odd + term(j + 1);
                }
            }
        }
        return even + odd;
    }
}

// The same sums with the order K known at run time only: for recurrences whose terms are
// several vectors wide, summed in a loop anyway, one function serves every order. The
// terms and their order of summation are those of the templates, so are the bits.
namespace runtime {

template <class F>
KELVANE_ALWAYS_INLINE auto sum(int first, int last, F&& term) {
    auto even = term(first);
    if (last == first) {
        return even;
    }
    auto odd = term(first + 1);
    for (int j = first + 2; j <= last; j += 2) {
        even = even + term(j);
        if (j + 1 <= last) {
            odd = odd + term(j + 1);
        }
    }
    return even + odd;
}

template <class A, class B>
KELVANE_ALWAYS_INLINE auto product(int K, const A& a, const B& b) {
    return sum(0, K, [&](int j) KELVANE_INLINE_TERM { return a[j] * b[K - j]; });
}

template <class T, class DQ, class B, class I>
KELVANE_ALWAYS_INLINE T tangent_quotient(int K, const T& num, const DQ& dq, const B& b,
                                         const I& inv) {
    if (K == 0) {
        return num * inv;
    }
    return (num - sum(0, K - 1, [&](int j) KELVANE_INLINE_TERM { return dq[j] * b[K - j]; })) *
           inv;
}

template <class T, class DS, class S, class I>
KELVANE_ALWAYS_INLINE T tangent_root(int K, const T& da, const DS& ds, const S& s,
                                     const I& inv) {
    if (K == 0) {
        return da * inv;
    }
    const T t = sum(0, K - 1, [&](int j) KELVANE_INLINE_TERM { return ds[j] * s[K - j]; });
    return (da - (t + t)) * inv;
}

}  // namespace runtime

// product<K> - coefficient K of a*b: sum of a_j b_(K-j), j = 0..K.
template <int K, class A, class B>
KELVANE_ALWAYS_INLINE auto product(const A& a, const B& b) {
    return sum<0, K>([&](int j) KELVANE_INLINE_TERM { return a[j] * b[K - j]; });
}

// square<K> - coefficient K of a*a, each pair of terms once: 2 sum of a_j a_(K-j) over
// j < K/2, plus a_(K/2)^2 for even K.
template <int K, class V>
KELVANE_ALWAYS_INLINE V square(const V* a) {
    if constexpr (K == 0) {
        return a[0] * a[0];
    } else if constexpr (K == 1) {
        const V s = a[0] * a[1];
        return s + s;
    } else {
        const V s =
            sum<0, (K - 1) / 2>([&](int j) KELVANE_INLINE_TERM { return a[j] * a[K - j]; });
        if constexpr (K % 2 == 0) {
            return (s + s) + a[K / 2] * a[K / 2];
        } else {
            return s + s;
        }
    }
}

// quotient<K> - coefficient K >= 1 of q = a/b: (a_K - sum of q_j b_(K-j), j < K) / b_0,
// with inv = 1/b_0.
template <int K, class V>
KELVANE_ALWAYS_INLINE V quotient(const V* a, const V* b, const V* q, const V& inv) {
    return (a[K] - sum<0, K - 1>([&](int j) KELVANE_INLINE_TERM { return q[j] * b[K - j]; })) *
           inv;
}

// quotient_of_constant<K> - the same for a numerator constant in time (a_K = 0).
template <int K, class V>
KELVANE_ALWAYS_INLINE V quotient_of_constant(const V* b, const V* q, const V& inv) {
    return -(sum<0, K - 1>([&](int j) KELVANE_INLINE_TERM { return q[j] * b[K - j]; })) * inv;
}

// root<K> - coefficient K >= 1 of s = sqrt(a): (a_K - sum of s_j s_(K-j), 0 < j < K) /
// (2 s_0), each pair once, with inv = 0.5/s_0.
template <int K, class V>
KELVANE_ALWAYS_INLINE V root(const V* a, const V* s, const V& inv) {
    if constexpr (K == 1) {
        return a[1] * inv;
    } else if constexpr (K == 2) {
        return (a[2] - s[1] * s[1]) * inv;
    } else {
        const V t =
            sum<1, (K - 1) / 2>([&](int j) KELVANE_INLINE_TERM { return s[j] * s[K - j]; });
        if constexpr (K % 2 == 0) {
            return (a[K] - ((t + t) + s[K / 2] * s[K / 2])) * inv;
        } else {
            return (a[K] - (t + t)) * inv;
        }
    }
}

// tangent_quotient<K> - coefficient K of the tangent dq of q = a/b, given the
// coefficient K of its numerator da - q db: (num - sum of dq_j b_(K-j), j < K) / b_0,
// with inv = 1/b_0.
template <int K, class T, class DQ, class B, class I>
KELVANE_ALWAYS_INLINE T tangent_quotient(const T& num, const DQ& dq, const B& b, const I& inv) {
    if constexpr (K == 0) {
        return num * inv;
    } else {
        return (num -
                sum<0, K - 1>([&](int j) KELVANE_INLINE_TERM { return dq[j] * b[K - j]; })) *
               inv;
    }
}

// tangent_root<K> - coefficient K of the tangent ds of s = sqrt(a), ds = da/(2 s):
// (da_K - 2 sum of ds_j s_(K-j), j < K) / (2 s_0), with inv = 0.5/s_0.
template <int K, class T, class DS, class S, class I>
KELVANE_ALWAYS_INLINE T tangent_root(const T& da, const DS& ds, const S& s, const I& inv) {
    if constexpr (K == 0) {
        return da * inv;
    } else {
        const T t = sum<0, K - 1>([&](int j) KELVANE_INLINE_TERM { return ds[j] * s[K - j]; });
        return (da - (t + t)) * inv;
    }
}

// root0 - the square root of every lane (coefficient 0 of sqrt).
KELVANE_ALWAYS_INLINE double root0(double a) { return std::sqrt(a); }
template <class V>
KELVANE_ALWAYS_INLINE V root0(const V& a) {
    V r;
    for (unsigned w = 0; w < sizeof(V) / sizeof(double); ++w) r[w] = std::sqrt(a[w]);
    return r;
}

}  // namespace kelvane_core::geqoe::series
