// Lanes<W>: W independent doubles that go through a formula in lockstep.
//
// A kernel written once as a template on its value type runs either on double (one
// state) or on Lanes<W> (W states at a time). Every operator works lane by lane with the
// same operands in the same order, so each lane gets exactly the IEEE operations the
// scalar code does and the same bits. What changes is only the schedule: the W copies of
// each maths-library call and division are independent and sit next to each other, so
// the processor overlaps them instead of waiting on one state's chain of dependent
// calls, and the plain arithmetic can be done in packed form.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Packed vectors wider than the baseline instruction set only ever live inside inlined
// loops, never across a call, so GCC's note that passing them by value would change the
// calling convention concerns none of their uses.
#pragma GCC diagnostic ignored "-Wpsabi"

// Functions whose copies must be compiled into each caller, including callers built for a
// wider instruction set than the default (see TaylorEvaluation::evaluate).
#define KELVANE_ALWAYS_INLINE inline __attribute__((always_inline))

namespace kelvane_core::geqoe::lanes {

template <int W>
struct Lanes {
    double v[W];
};

#define KELVANE_LANES_BINARY(OP)                                        \
    template <int W>                                                    \
    inline Lanes<W> operator OP(const Lanes<W>& a, const Lanes<W>& b) { \
        Lanes<W> r;                                                     \
        for (int w = 0; w < W; ++w) r.v[w] = a.v[w] OP b.v[w];          \
        return r;                                                       \
    }                                                                   \
    template <int W>                                                    \
    inline Lanes<W> operator OP(double a, const Lanes<W>& b) {          \
        Lanes<W> r;                                                     \
        for (int w = 0; w < W; ++w) r.v[w] = a OP b.v[w];               \
        return r;                                                       \
    }                                                                   \
    template <int W>                                                    \
    inline Lanes<W> operator OP(const Lanes<W>& a, double b) {          \
        Lanes<W> r;                                                     \
        for (int w = 0; w < W; ++w) r.v[w] = a.v[w] OP b;               \
        return r;                                                       \
    }

KELVANE_LANES_BINARY(+)
KELVANE_LANES_BINARY(-)
KELVANE_LANES_BINARY(*)
KELVANE_LANES_BINARY(/)
#undef KELVANE_LANES_BINARY

// Negation flips the sign bit, as -x does on a double (it is not 0 - x).
template <int W>
inline Lanes<W> operator-(const Lanes<W>& a) {
    Lanes<W> r;
    for (int w = 0; w < W; ++w) r.v[w] = -a.v[w];
    return r;
}

template <int W>
inline Lanes<W> sqrt(const Lanes<W>& a) {
    Lanes<W> r;
    for (int w = 0; w < W; ++w) r.v[w] = std::sqrt(a.v[w]);
    return r;
}

template <int W>
inline Lanes<W> pow(const Lanes<W>& a, double e) {
    Lanes<W> r;
    for (int w = 0; w < W; ++w) r.v[w] = std::pow(a.v[w], e);
    return r;
}

template <int W>
inline Lanes<W> atan2(const Lanes<W>& y, const Lanes<W>& x) {
    Lanes<W> r;
    for (int w = 0; w < W; ++w) r.v[w] = std::atan2(y.v[w], x.v[w]);
    return r;
}

// sin and cos of the same lane are next to each other, so the compiler still merges
// them into one sincos call per lane.
template <int W>
inline void sincos(const Lanes<W>& a, Lanes<W>& s, Lanes<W>& c) {
    for (int w = 0; w < W; ++w) {
        s.v[w] = std::sin(a.v[w]);
        c.v[w] = std::cos(a.v[w]);
    }
}

inline double sqrt(double a) { return std::sqrt(a); }
inline double pow(double a, double e) { return std::pow(a, e); }
inline double atan2(double y, double x) { return std::atan2(y, x); }
inline void sincos(double a, double& s, double& c) {
    s = std::sin(a);
    c = std::cos(a);
}

// Packed<W>: W doubles in one vector of the compiler (the GCC/Clang vector extension).
// Its operators are the processor's packed IEEE operations, lane by lane, so a lane gets
// the bits the scalar code gets, as with Lanes<W>; unlike Lanes<W> the value lives in
// registers, which long chains of plain arithmetic (polynomials) need. It has no maths
// functions: use Lanes<W> where a formula calls the maths library.
template <int W>
struct PackedOf {
    typedef double type __attribute__((vector_size(8 * W)));
    // The same vector at any address of a double, for loads and stores in arrays.
    typedef double unaligned __attribute__((vector_size(8 * W), aligned(8), may_alias));
};
template <int W>
using Packed = typename PackedOf<W>::type;

template <class V>
inline constexpr bool kIsPacked = std::is_same_v<V, Packed<2>> ||
                                  std::is_same_v<V, Packed<4>> || std::is_same_v<V, Packed<8>>;

// Twin<V>: two packed vectors side by side, the lanes of `lo` first. A chain of dependent
// operations on one vector waits for each result; two independent vectors per value give
// the processor a second chain to work on meanwhile. (The compiler's own double-width
// vectors are not kept in registers as well.)
template <class V>
struct Twin {
    V lo, hi;
};

#define KELVANE_TWIN_BINARY(OP)                                                     \
    template <class V>                                                              \
    KELVANE_ALWAYS_INLINE Twin<V> operator OP(const Twin<V>& a, const Twin<V>& b) { \
        return {a.lo OP b.lo, a.hi OP b.hi};                                        \
    }                                                                               \
    template <class V>                                                              \
    KELVANE_ALWAYS_INLINE Twin<V> operator OP(double a, const Twin<V>& b) {         \
        return {a OP b.lo, a OP b.hi};                                              \
    }                                                                               \
    template <class V>                                                              \
    KELVANE_ALWAYS_INLINE Twin<V> operator OP(const Twin<V>& a, double b) {         \
        return {a.lo OP b, a.hi OP b};                                              \
    }

KELVANE_TWIN_BINARY(+)
KELVANE_TWIN_BINARY(*)
#undef KELVANE_TWIN_BINARY

// Lockstep width of every batch kernel: four states at a time let the processor overlap
// their maths-library calls (two overlap too little, eight run out of registers).
inline constexpr int kWidth = 4;
using Batch = Lanes<kWidth>;

// load<V> - element c of the rows starting at `rows` (`stride` doubles per row): one row's
// element for V = double, the element of W consecutive rows for V = Lanes<W>.
template <class V>
struct Load {
    KELVANE_ALWAYS_INLINE static V from(const double* rows, std::size_t stride, int c) {
        if constexpr (kIsPacked<V>) {
            if (stride == 1) {
                using Unaligned = typename PackedOf<sizeof(V) / sizeof(double)>::unaligned;
                return *reinterpret_cast<const Unaligned*>(rows + c);  // one vector load
            }
            V r;
            for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) {
                r[w] = rows[w * stride + c];
            }
            return r;
        } else {
            return rows[c];
        }
    }
};
template <int W>
struct Load<Lanes<W>> {
    static Lanes<W> from(const double* rows, std::size_t stride, int c) {
        Lanes<W> r;
        for (int w = 0; w < W; ++w) r.v[w] = rows[static_cast<std::size_t>(w) * stride + c];
        return r;
    }
};
template <class V>
struct Load<Twin<V>> {
    KELVANE_ALWAYS_INLINE static Twin<V> from(const double* rows, std::size_t stride, int c) {
        constexpr std::size_t half = sizeof(V) / sizeof(double);
        return {Load<V>::from(rows, stride, c), Load<V>::from(rows + half * stride, stride, c)};
    }
};
template <class V>
KELVANE_ALWAYS_INLINE V load(const double* rows, std::size_t stride, int c) {
    return Load<V>::from(rows, stride, c);
}

// The same double in every lane (and itself for a plain double).
template <class V>
KELVANE_ALWAYS_INLINE V splat(double x) {
    return Load<V>::from(&x, 0, 0);
}

// store<Count> - write the finished rows: dst[e] = src[e] for one state; for W states in
// lockstep W consecutive blocks of Count doubles, dst[w*Count + e] = src[e].v[w]. Where
// the target allows it the transposition goes out in aligned pairs, which halves the
// stores of the large Jacobian blocks.
template <int Count>
inline void store(double* dst, const double* src) {
    for (int e = 0; e < Count; ++e) dst[e] = src[e];
}
template <int Count, int W>
inline void store(double* dst, const Lanes<W>* src) {
#if defined(__SSE2__)
    if constexpr (Count % 2 == 0) {
        if ((reinterpret_cast<std::uintptr_t>(dst) & 15) == 0) {
            for (int w = 0; w < W; ++w) {
                double* block = dst + w * Count;
                for (int e = 0; e < Count; e += 2) {
                    _mm_store_pd(block + e, _mm_set_pd(src[e + 1].v[w], src[e].v[w]));
                }
            }
            return;
        }
    }
#endif
    for (int w = 0; w < W; ++w) {
        for (int e = 0; e < Count; ++e) {
            dst[w * Count + e] = src[e].v[w];
        }
    }
}

// scatter - one value per state at a stride: dst[w*stride] = x.v[w] for states in
// lockstep, dst[0] = x for one state.
inline void scatter(double* dst, std::size_t, double x) { dst[0] = x; }
template <int W>
inline void scatter(double* dst, std::size_t stride, const Lanes<W>& x) {
    for (int w = 0; w < W; ++w) dst[static_cast<std::size_t>(w) * stride] = x.v[w];
}
template <class V, class = std::enable_if_t<kIsPacked<V>>>
KELVANE_ALWAYS_INLINE void scatter(double* dst, std::size_t stride, const V& x) {
    if (stride == 1) {
        using Unaligned = typename PackedOf<sizeof(V) / sizeof(double)>::unaligned;
        *reinterpret_cast<Unaligned*>(dst) = x;  // one vector store
        return;
    }
    for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) dst[w * stride] = x[w];
}

template <class V>
KELVANE_ALWAYS_INLINE void scatter(double* dst, std::size_t stride, const Twin<V>& x) {
    scatter(dst, stride, x.lo);
    scatter(dst + sizeof(V) / sizeof(double) * stride, stride, x.hi);
}

#if defined(__GNUC__) && defined(__x86_64__)
// has_avx2 - whether the processor runs AVX2 (for loops with an AVX2 copy).
inline bool has_avx2() {
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}
#endif

// in_lockstep - body(i, V{}) for every state i of [0, n): kWidth states at a time with
// V = Batch while that many are left, then one at a time with V = double. The body loads
// its inputs with load<V> and writes its outputs with store<Count>, so one per-state
// template serves both schedules with the same bits.
template <class Body>
inline void in_lockstep(std::size_t n, Body&& body) {
    std::size_t i = 0;
    for (; i + kWidth <= n; i += kWidth) {
        body(i, Batch{});
    }
    for (; i < n; ++i) {
        body(i, 0.0);
    }
}

}  // namespace kelvane_core::geqoe::lanes
