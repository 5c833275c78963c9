#include "orbfast/taylor/jet.hpp"

#include "orbfast/kernels/solve_kepler_safeguarded.hpp"

namespace kelvane_core::geqoe::jet {

Tape::Tape(int max_order, int capacity)
    : capacity_(capacity),
      stride_(static_cast<std::size_t>(max_order) + 1),
      storage_(new Coef[stride_ * static_cast<std::size_t>(capacity)]),
      data_(storage_.get()) {}

namespace {

// Dual arithmetic on one coefficient: the value, and with P its six partials by the
// chain rule. The value of each helper is the one IEEE operation its name says.
template <bool P>
inline Coef add(const Coef& a, const Coef& b) {
    Coef r;
    r.v = a.v + b.v;
    if constexpr (P) {
        for (int j = 0; j < kDirections; ++j) r.d[j] = a.d[j] + b.d[j];
    }
    return r;
}

template <bool P>
inline Coef sub(const Coef& a, const Coef& b) {
    Coef r;
    r.v = a.v - b.v;
    if constexpr (P) {
        for (int j = 0; j < kDirections; ++j) r.d[j] = a.d[j] - b.d[j];
    }
    return r;
}

template <bool P>
inline Coef neg(const Coef& a) {
    Coef r;
    r.v = -a.v;
    if constexpr (P) {
        for (int j = 0; j < kDirections; ++j) r.d[j] = -a.d[j];
    }
    return r;
}

template <bool P>
inline Coef mul(const Coef& a, const Coef& b) {
    Coef r;
    r.v = a.v * b.v;
    if constexpr (P) {
        for (int j = 0; j < kDirections; ++j) r.d[j] = a.v * b.d[j] + a.d[j] * b.v;
    }
    return r;
}

template <bool P>
inline Coef scale(const Coef& a, double s) {
    Coef r;
    r.v = a.v * s;
    if constexpr (P) {
        for (int j = 0; j < kDirections; ++j) r.d[j] = a.d[j] * s;
    }
    return r;
}

// a/b, its partials from d(a/b) = (da - (a/b) db)/b, the six divisions by b made
// products with 1/b: a division costs several products, and a pass divides about a
// dozen coefficients. (The value stays the one division of the double code.)
template <bool P>
inline Coef div(const Coef& a, const Coef& b) {
    Coef r;
    r.v = a.v / b.v;
    if constexpr (P) {
        const double ib = 1.0 / b.v;
        for (int j = 0; j < kDirections; ++j) r.d[j] = (a.d[j] - r.v * b.d[j]) * ib;
    }
    return r;
}

// Stores a coefficient: without partials only its value, so that no pass copies the
// partials it leaves unspecified.
template <bool P>
inline void put(Coef& dst, const Coef& src) {
    if constexpr (P) {
        dst = src;
    } else {
        dst.v = src.v;
    }
}

// A constant: value c, no partials.
inline Coef constant(double c) {
    Coef r;
    r.v = c;
    for (int j = 0; j < kDirections; ++j) r.d[j] = 0.0;
    return r;
}

// sum over j = lo..hi of a[j]*b[k-j], started from the first product.
template <bool P>
inline Coef convolution(const Coef* a, const Coef* b, int k, int lo, int hi) {
    Coef s = mul<P>(a[lo], b[k - lo]);
    for (int j = lo + 1; j <= hi; ++j) {
        const Coef& x = a[j];
        const Coef& y = b[k - j];
        s.v = s.v + x.v * y.v;
        if constexpr (P) {
            for (int d = 0; d < kDirections; ++d)
                s.d[d] = s.d[d] + (x.v * y.d[d] + x.d[d] * y.v);
        }
    }
    return s;
}

// Runs the operation `op<P>(k, out)` for coefficient k of a new node, with or without
// partials as the pass asks.
template <class Op>
inline Jet apply(Tape& tape, Op op) {
    const Jet r = make_node(tape);
    Coef* out = tape.node(r.id);
    if (tape.partials()) {
        op(std::true_type{}, tape.k(), out);
    } else {
        op(std::false_type{}, tape.k(), out);
    }
    return r;
}

}  // namespace

Jet operator+(const Jet& a, const Jet& b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], add<decltype(p)::value>(a.c()[k], b.c()[k]));
    });
}

Jet operator-(const Jet& a, const Jet& b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], sub<decltype(p)::value>(a.c()[k], b.c()[k]));
    });
}

Jet operator-(const Jet& a) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], neg<decltype(p)::value>(a.c()[k]));
    });
}

Jet operator*(const Jet& a, const Jet& b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], convolution<decltype(p)::value>(a.c(), b.c(), k, 0, k));
    });
}

// q = a/b: a_k = sum_j b_j q_{k-j}, so q_k = (a_k - sum_{j>=1} b_j q_{k-j}) / b_0.
Jet operator/(const Jet& a, const Jet& b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        Coef num = a.c()[k];
        if (k > 0) num = sub<P>(num, convolution<P>(b.c(), out, k, 1, k));
        put<decltype(p)::value>(out[k], div<P>(num, b.c()[0]));
    });
}

// A double operand is a constant series: it enters coefficient 0 only.
Jet operator+(const Jet& a, double b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(
            out[k], k == 0 ? add<decltype(p)::value>(a.c()[0], constant(b)) : a.c()[k]);
    });
}

Jet operator+(double a, const Jet& b) {
    return apply(*b.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(
            out[k], k == 0 ? add<decltype(p)::value>(constant(a), b.c()[0]) : b.c()[k]);
    });
}

Jet operator-(const Jet& a, double b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(
            out[k], k == 0 ? sub<decltype(p)::value>(a.c()[0], constant(b)) : a.c()[k]);
    });
}

Jet operator-(double a, const Jet& b) {
    return apply(*b.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        put<decltype(p)::value>(out[k],
                                k == 0 ? sub<P>(constant(a), b.c()[0]) : neg<P>(b.c()[k]));
    });
}

Jet operator*(const Jet& a, double b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], scale<decltype(p)::value>(a.c()[k], b));
    });
}

Jet operator*(double a, const Jet& b) {
    return apply(*b.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        // a*b with the double first, as the double code multiplies.
        Coef r;
        const Coef& x = b.c()[k];
        r.v = a * x.v;
        if constexpr (P) {
            for (int j = 0; j < kDirections; ++j) r.d[j] = a * x.d[j];
        }
        put<decltype(p)::value>(out[k], r);
    });
}

Jet operator/(const Jet& a, double b) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        put<decltype(p)::value>(out[k], div<decltype(p)::value>(a.c()[k], constant(b)));
    });
}

Jet operator/(double a, const Jet& b) {
    return apply(*b.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        Coef num = constant(k == 0 ? a : 0.0);
        if (k > 0) num = sub<P>(num, convolution<P>(b.c(), out, k, 1, k));
        put<decltype(p)::value>(out[k], div<P>(num, b.c()[0]));
    });
}

// s = sqrt(a): a_k = sum_j s_j s_{k-j}, so s_k = (a_k - sum_{0<j<k} s_j s_{k-j}) / (2 s_0).
Jet sqrt(const Jet& a) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        if (k == 0) {
            const Coef& x = a.c()[0];
            Coef r;
            r.v = std::sqrt(x.v);
            if constexpr (P) {
                for (int j = 0; j < kDirections; ++j) r.d[j] = x.d[j] / (r.v + r.v);
            }
            put<decltype(p)::value>(out[0], r);
            return;
        }
        Coef num = a.c()[k];
        if (k > 1) num = sub<P>(num, convolution<P>(out, out, k, 1, k - 1));
        put<decltype(p)::value>(out[k], div<P>(num, add<P>(out[0], out[0])));
    });
}

// p = a^e: a p' = e a' p, so k a_0 p_k = sum_{j=1..k} (e j - (k - j)) a_j p_{k-j}.
Jet pow(const Jet& a, double e) {
    return apply(*a.tape, [&](auto p, int k, Coef* out) {
        constexpr bool P = decltype(p)::value;
        const Coef* x = a.c();
        if (k == 0) {
            Coef r;
            r.v = std::pow(x[0].v, e);
            if constexpr (P) {
                const double slope = (e * r.v) / x[0].v;
                for (int j = 0; j < kDirections; ++j) r.d[j] = x[0].d[j] * slope;
            }
            put<decltype(p)::value>(out[0], r);
            return;
        }
        Coef num = scale<P>(mul<P>(x[1], out[k - 1]), e * 1.0 - (k - 1));
        for (int j = 2; j <= k; ++j) {
            num = add<P>(num, scale<P>(mul<P>(x[j], out[k - j]), e * j - (k - j)));
        }
        put<decltype(p)::value>(out[k], div<P>(num, scale<P>(x[0], static_cast<double>(k))));
    });
}

namespace {

// Coefficient k of s = sin a and c = cos a from s' = c a', c' = -s a':
// k s_k = sum_{j=1..k} j a_j c_{k-j}, k c_k = -sum_{j=1..k} j a_j s_{k-j}.
template <bool P>
void sincos_order(int k, const Coef* a, Coef* s, Coef* c) {
    if (k == 0) {
        put<P>(s[0], constant(std::sin(a[0].v)));
        put<P>(c[0], constant(std::cos(a[0].v)));
        if constexpr (P) {
            for (int j = 0; j < kDirections; ++j) {
                s[0].d[j] = c[0].v * a[0].d[j];
                c[0].d[j] = -(s[0].v * a[0].d[j]);
            }
        }
        return;
    }
    const double ik = 1.0 / k;
    Coef sk = scale<P>(mul<P>(a[1], c[k - 1]), ik);
    Coef ck = scale<P>(mul<P>(a[1], s[k - 1]), ik);
    for (int j = 2; j <= k; ++j) {
        sk = add<P>(sk, scale<P>(mul<P>(a[j], c[k - j]), j * ik));
        ck = add<P>(ck, scale<P>(mul<P>(a[j], s[k - j]), j * ik));
    }
    put<P>(s[k], sk);
    put<P>(c[k], neg<P>(ck));
}

template <bool P>
void kepler_order(int k, const Coef* lam, const Coef* p1, const Coef* p2, Coef* K, Coef* S,
                  Coef* C) {
    if (k == 0) {
        double K0;
        solve_kepler_safeguarded(&lam[0].v, &p1[0].v, &p2[0].v, &K0, 1);
        put<P>(S[0], constant(std::sin(K0)));
        put<P>(C[0], constant(std::cos(K0)));
        put<P>(K[0], constant(K0));
        if constexpr (P) {
            // Implicit differentiation: dlam = D dK + cos K dp1 - sin K dp2.
            const double D = (1.0 - p1[0].v * S[0].v) - p2[0].v * C[0].v;
            for (int j = 0; j < kDirections; ++j) {
                const double dK =
                    ((lam[0].d[j] - C[0].v * p1[0].d[j]) + S[0].v * p2[0].d[j]) / D;
                K[0].d[j] = dK;
                S[0].d[j] = C[0].v * dK;
                C[0].d[j] = -(S[0].v * dK);
            }
        }
        return;
    }
    // sin K and cos K without their K_k terms: k S_k = sum_j j K_j C_{k-j} and
    // k C_k = -sum_j j K_j S_{k-j}, the j = k terms being K_k C_0 and -K_k S_0.
    const double ik = 1.0 / k;
    Coef Sr = constant(0.0);
    Coef Cr = constant(0.0);
    for (int j = 1; j < k; ++j) {
        Sr = add<P>(Sr, scale<P>(mul<P>(K[j], C[k - j]), j * ik));
        Cr = sub<P>(Cr, scale<P>(mul<P>(K[j], S[k - j]), j * ik));
    }
    // lam_k = D_0 K_k + p1_0 Cr - p2_0 Sr + sum_{j>=1} (p1_j C_{k-j} - p2_j S_{k-j}).
    Coef rest = sub<P>(mul<P>(p1[0], Cr), mul<P>(p2[0], Sr));
    for (int j = 1; j <= k; ++j) {
        rest = add<P>(rest, sub<P>(mul<P>(p1[j], C[k - j]), mul<P>(p2[j], S[k - j])));
    }
    const Coef D0 = sub<P>(sub<P>(constant(1.0), mul<P>(p1[0], S[0])), mul<P>(p2[0], C[0]));
    put<P>(K[k], div<P>(sub<P>(lam[k], rest), D0));
    put<P>(S[k], add<P>(mul<P>(C[0], K[k]), Sr));
    put<P>(C[k], sub<P>(Cr, mul<P>(S[0], K[k])));
}

}  // namespace

void sincos(const Jet& a, Jet& s, Jet& c) {
    Tape& tape = *a.tape;
    s = make_node(tape);
    c = make_node(tape);
    if (tape.partials()) {
        sincos_order<true>(tape.k(), a.c(), tape.node(s.id), tape.node(c.id));
    } else {
        sincos_order<false>(tape.k(), a.c(), tape.node(s.id), tape.node(c.id));
    }
}

KeplerJets kepler(const Jet& lam, const Jet& p1, const Jet& p2) {
    Tape& tape = *lam.tape;
    const KeplerJets r{make_node(tape), make_node(tape), make_node(tape)};
    Coef* K = tape.node(r.K.id);
    Coef* S = tape.node(r.sK.id);
    Coef* C = tape.node(r.cK.id);
    if (tape.partials()) {
        kepler_order<true>(tape.k(), lam.c(), p1.c(), p2.c(), K, S, C);
    } else {
        kepler_order<false>(tape.k(), lam.c(), p1.c(), p2.c(), K, S, C);
    }
    return r;
}

}  // namespace kelvane_core::geqoe::jet
