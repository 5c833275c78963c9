// Floor of the propagation engine for the benchmark suite: the arithmetic one step of
// order N (and one output) needs, and this machine's sustained rate for it. Built with
// the kernels' flags under -DKELVANE_BUILD_BENCH=ON, never installed.
//
//   kelvane_engine_floors [repeats]
//
// prints one JSON object:
// - "counts": per order N and per part of a step, the additions (subtractions
//   included), multiplications, divisions, square roots, negations and other lane
//   operations (comparisons, selections, integer bit operations) of ONE state. They are
//   counted, not estimated: the generated recurrences (pass<K>, tangent_pass<K>), the
//   series helpers they call (series_arithmetic.hpp), the step-size exponential and
//   logarithm (step_maths.hpp) and the model's own acceleration and potential
//   (j2_model.hpp) are instantiated on a type that counts every operation. The parts of
//   the worker that are not templates on the value type (span_lanes.hpp: the transition
//   loop, the step-length rule, the Horner evaluations, the energy rescaling) are copied
//   here in the same arithmetic shape, each operation in the same order, and counted the
//   same way. A tangent is three counted values (the directions x, y, z), so every
//   tangent operation counts three times, as the catalogue's layout computes it.
// - "rates": the operations per ns one core sustains in the engine's own form: packed
//   vectors of four doubles (AVX2 where the processor has it, as the engine picks),
//   no contraction into fused multiply-adds, enough independent chains to fill the
//   pipelines; additions alone, multiplications alone, the two interleaved, divisions and
//   square roots (the engine's root0), and scalar additions with multiplications (the
//   parts the engine computes one lane at a time). Each rate is the best of `repeats`
//   rounds of thread CPU time, the kinds taking turns.
//
// bench/propagate.py turns the two into floors of its jobs: counted operations over the
// useful lanes of each instruction, over the rate.
#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "orbfast/engine/series_arithmetic.hpp"

namespace {

struct Tally {
    long add = 0, mul = 0, div = 0, sqrt = 0, neg = 0, other = 0;
};
Tally g_tally;

// Latencies (ns) of the packed operations, measured before the counts: a counted value
// also carries the time at which it could be ready at the earliest, so that the longest
// chain of dependent operations through a step comes out beside the count.
struct Latency {
    double add = 0, mul = 0, div = 0, sqrt = 0;
};
Latency g_latency;

// A double that counts the operations done on it. Built implicitly from a double, so
// that a constant operand counts as the engine's operation on a constant (ready at 0).
struct C {
    double v = 0.0;
    double ready = 0.0;
    C() = default;
    C(double x) : v(x) {}  // NOLINT: implicit on purpose
};
inline C result(double v, const C& a, const C& b, long& counter, double latency) {
    ++counter;
    C r(v);
    r.ready = std::max(a.ready, b.ready) + latency;
    return r;
}
inline C operator+(C a, C b) { return result(a.v + b.v, a, b, g_tally.add, g_latency.add); }
inline C operator-(C a, C b) { return result(a.v - b.v, a, b, g_tally.add, g_latency.add); }
inline C operator*(C a, C b) { return result(a.v * b.v, a, b, g_tally.mul, g_latency.mul); }
inline C operator/(C a, C b) { return result(a.v / b.v, a, b, g_tally.div, g_latency.div); }
inline C operator-(C a) { return result(-a.v, a, a, g_tally.neg, 0.0); }  // a sign flip
// The model's own square roots (j2_model.hpp calls sqrt unqualified).
inline C sqrt(C a) { return result(std::sqrt(a.v), a, a, g_tally.sqrt, g_latency.sqrt); }

// The lanes of integer bits step_maths reads a double as.
// Their own latency (a cycle or so) is left out of the chains.
struct CI {
    std::int64_t v = 0;
    double ready = 0.0;
    CI(std::int64_t x) : v(x) {}  // NOLINT: implicit on purpose
    explicit CI(const C& c) : ready(c.ready) { std::memcpy(&v, &c.v, sizeof v); }
    explicit operator C() const {
        C c;
        std::memcpy(&c.v, &v, sizeof v);
        c.ready = ready;
        return c;
    }
};
inline CI other(std::int64_t v, const CI& a, const CI& b) {
    ++g_tally.other;
    CI r(v);
    r.ready = std::max(a.ready, b.ready);
    return r;
}
inline CI operator+(CI a, CI b) { return other(a.v + b.v, a, b); }
inline CI operator-(CI a, CI b) { return other(a.v - b.v, a, b); }
inline CI operator&(CI a, CI b) { return other(a.v & b.v, a, b); }
inline CI operator|(CI a, CI b) { return other(a.v | b.v, a, b); }
inline CI operator>>(CI a, int s) { return other(a.v >> s, a, a); }
inline CI operator<<(CI a, int s) { return other(a.v << s, a, a); }
inline CI operator>(CI a, CI b) { return other(a.v > b.v ? -1 : 0, a, b); }

// A tangent: the three directions of one state.
struct T3 {
    C d[3];
};
inline T3 operator+(const T3& a, const T3& b) {
    return {{a.d[0] + b.d[0], a.d[1] + b.d[1], a.d[2] + b.d[2]}};
}
inline T3 operator-(const T3& a, const T3& b) {
    return {{a.d[0] - b.d[0], a.d[1] - b.d[1], a.d[2] - b.d[2]}};
}
inline T3 operator-(const T3& a) { return {{-a.d[0], -a.d[1], -a.d[2]}}; }
inline T3 operator*(const T3& a, C b) { return {{a.d[0] * b, a.d[1] * b, a.d[2] * b}}; }
inline T3 operator*(C a, const T3& b) { return {{a * b.d[0], a * b.d[1], a * b.d[2]}}; }
inline T3 operator/(const T3& a, C b) { return {{a.d[0] / b, a.d[1] / b, a.d[2] / b}}; }

}  // namespace

// Found by the generated code's qualified calls, declared before it: one square root.
namespace kelvane_core::geqoe::series {
inline C root0(const C& a) { return sqrt(a); }
}  // namespace kelvane_core::geqoe::series

#include "orbfast/engine/j2_model.hpp"
#include "orbfast/engine/j2_recurrences.hpp"
#include "orbfast/engine/span_engine.hpp"
#include "orbfast/engine/step_maths.hpp"

namespace kelvane_core::geqoe::step_maths {
template <>
struct IntOf<C> {
    using type = CI;
};
}  // namespace kelvane_core::geqoe::step_maths

namespace {

namespace eng = kelvane_core::geqoe;
namespace rec = kelvane_core::geqoe::j2_recurrences;
namespace series = kelvane_core::geqoe::series;

constexpr int kMaxOrder = eng::kMaxSpanOrder;
constexpr int kCoefficients = kMaxOrder + 3;
using Work = rec::Work<C, kCoefficients>;
using TangentWork = rec::TangentWork<T3, kCoefficients>;
using Series = C[kCoefficients];

// The catalogue's layout as the generated tangent pass reads it: values beside tangents.
struct Layout {
    static const C* value(const C* s) { return s; }
    static const C& inverse(const C& v) { return v; }
};

// Direction l of a tangent series: one entry of a row of d(a)/d(r).
struct Direction {
    const T3* s;
    int l;
    const C& operator[](int j) const { return s[j].d[l]; }
};

// A state whose series are finite and plausible; the counts do not depend on them.
struct State {
    Work w;
    TangentWork d;
    Series phi[36];
    double k[rec::kFolded];

    State() {
        const double position[6] = {0.81, -0.52, 0.33, 0.41, 0.63, -0.27};
        for (int c = 0; c < 6; ++c) {
            for (int j = 0; j < kCoefficients; ++j) w.x[c][j] = position[c] / (1.0 + j);
        }
        for (int l = 0; l < 3; ++l) {
            for (int c = 0; c < 3; ++c) d.unit[l].d[c] = c == l ? 1.0 : 0.0;
        }
        for (int e = 0; e < 36; ++e) phi[e][0] = e % 7 == 0 ? 1.0 : 0.0;
        eng::J2Model model{1.08262668e-3, 6378.137, 398600.4418};
        double constants[eng::kJ2Constants];
        eng::j2_constants(model, constants);
        rec::fold_constants(constants, k);
    }
};

// ---- the generated passes, one per order K ----------------------------------------------

template <int K>
void value_pass(State& s) {
    rec::pass<K, C, kCoefficients>(s.w, s.k);
}

template <int K>
void tangent_pass(State& s) {
    rec::tangent_pass<K, Layout>(s.w, s.d, s.k);
}

// StateLanes::transition<K> of span_lanes.hpp: coefficient K + 1 of the matrix from
// Phi_r' = Phi_v, Phi_v' = G Phi_r, 54 series products.
template <int K>
void transition_pass(State& s) {
    constexpr double up = 1.0 / (K + 1);
    for (int e = 0; e < 18; ++e) s.phi[e][K + 1] = s.phi[18 + e][K] * up;
    for (int i = 0; i < 3; ++i) {
        const T3* g = s.d.t[rec::kAccelerationTangent[i]];
        for (int j = 0; j < 6; ++j) {
            const C v = (series::product<K>(Direction{g, 0}, s.phi[j]) +
                         series::product<K>(Direction{g, 1}, s.phi[6 + j])) +
                        series::product<K>(Direction{g, 2}, s.phi[12 + j]);
            s.phi[18 + 6 * i + j][K + 1] = v * up;
        }
    }
}

using Pass = void (*)(State&);
struct Passes {
    Pass value[kMaxOrder + 1], tangent[kMaxOrder + 1], transition[kMaxOrder + 1];
};
template <std::size_t... K>
constexpr Passes passes(std::index_sequence<K...>) {
    return {{&value_pass<static_cast<int>(K)>...},
            {&tangent_pass<static_cast<int>(K)>...},
            {&transition_pass<static_cast<int>(K)>...}};
}
constexpr auto kPasses = passes(std::make_index_sequence<kMaxOrder + 1>{});

// ---- the worker's own arithmetic, in its shape ------------------------------------------

// Step N's value passes K = 0..N and the last position coefficient N + 2.
void values(State& s, int N) {
    for (int K = 0; K <= N; ++K) kPasses.value[K](s);
    const C up = 1.0 / (N + 2);
    for (int c = 0; c < 3; ++c) s.w.x[c][N + 2] = s.w.x[3 + c][N + 1] * up;
}

C norm3(const C& a, const C& b, const C& c) { return series::root0((a * a + b * b) + c * c); }

// The step length: the error terms (Worker::step), step_length() with its own log and
// exp, and each lane's end time and step (one lane of each). Returns the step.
C step_length(const State& s, int N) {
    using eng::step_maths::exp_lanes;
    using eng::step_maths::log_lanes;
    const Series* x = s.w.x;
    const C n = 1.1e-3, tol = 1e-6;
    const C ca = norm3(x[0][N + 1], x[1][N + 1], x[2][N + 1]) +
                 norm3(x[3][N + 1], x[4][N + 1], x[5][N + 1]) / n;
    const C cb = norm3(x[0][N + 2], x[1][N + 2], x[2][N + 2]);
    auto root = [&](const C& c, int m) {
        C q = (0.5 * tol) / c;
        g_tally.other += 4;  // two clamps: a comparison and a selection each
        return exp_lanes(log_lanes(q) / static_cast<double>(m));
    };
    C h = root(ca, N + 1);
    const C hb = root(cb, N + 2);
    // Two minima; the validity mask (four comparisons, three ands, a selection).
    g_tally.other += 4 + 8;
    h.ready = std::max(h.ready, hb.ready);
    const C t = 0.0, dir = 1.0;
    const C end_t = t + dir * h;
    g_tally.other += 2;  // h > 0, end_t == t
    return end_t - t;
}

// horner<Count>: Count polynomials of degree N at dt, p = p dt + c_j from j = N down;
// with `anchor`, each result is the new coefficient 0 of its series.
void horner(Series* c, int count, int N, const C& dt, bool anchor) {
    for (int e = 0; e < count; ++e) {
        C p = c[e][N];
        for (int j = N - 1; j >= 0; --j) p = p * dt + c[e][j];
        if (anchor) c[e][0] = p;
    }
}

// Worker::keep_energy: the velocity rescaled to the initial energy (rescale_state), and
// with matrices the rescaling's derivative chained into the matrix (rescale_matrix).
struct Rescale {
    C y[6], v2, s;
    C k[rec::kFolded];
};

void rescale_state(const State& st, Rescale& r) {
    for (int i = 0; i < rec::kFolded; ++i) r.k[i] = st.k[i];
    for (int c = 0; c < 6; ++c) r.y[c] = st.w.x[c][0];
    const C* y = r.y;
    const C energy = -30.0;
    r.v2 = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
    const C s2 = (2.0 * (energy - eng::j2_potential(y[0], y[1], y[2], r.k))) / r.v2;
    g_tally.other += 2;  // s2 > 0, s2 < HUGE_VAL
    r.s = series::root0(s2);
    for (int c = 3; c < 6; ++c) r.y[c] = r.s * y[c];
}

// Returns when the last entry of the matrix is ready.
double rescale_matrix(const State& st, const Rescale& r) {
    const C* y = r.y;
    C acc[3];
    eng::j2_acceleration(y[0], y[1], y[2], r.k, acc[0], acc[1], acc[2]);
    const C c1 = 1.0 / (r.s * r.v2);
    const C c2 = r.s / r.v2;
    C phi[6][6], row[6];
    const C grad[6] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) phi[i][j] = st.phi[6 * i + j][0];
    }
    for (int j = 0; j < 6; ++j) {
        const C ar = (acc[0] * phi[0][j] + acc[1] * phi[1][j]) + acc[2] * phi[2][j];
        const C vv = (y[3] * phi[3][j] + y[4] * phi[4][j]) + y[5] * phi[5][j];
        row[j] = (c1 * ar - c2 * vv) + c1 * grad[j];
    }
    double ready = 0.0;
    for (int c = 0; c < 3; ++c) {
        for (int j = 0; j < 6; ++j) {
            phi[3 + c][j] = r.s * phi[3 + c][j] + y[3 + c] * row[j];
            ready = std::max(ready, phi[3 + c][j].ready);
        }
    }
    return ready;
}

// ---- counting ---------------------------------------------------------------------------

template <class F>
Tally count(F&& f) {
    g_tally = Tally{};
    f();
    return g_tally;
}

void print_tally(const char* name, const Tally& t, bool last) {
    std::printf(
        "\"%s\": {\"add\": %ld, \"mul\": %ld, \"div\": %ld, \"sqrt\": %ld, \"neg\": %ld, "
        "\"other\": %ld}%s",
        name, t.add, t.mul, t.div, t.sqrt, t.neg, t.other, last ? "" : ", ");
}

// The longest chain of dependent operations through one step of order N, from the
// anchor to the next anchor (ns at the measured latencies): the value passes, the step
// length, the Horner anchor update and the energy rescaling; with matrices, also the
// tangent and transition passes, the matrix's anchor update and its rescaling. One group
// of lanes can take no less per step, however wide its instructions.
double critical_path(int N, bool matrices) {
    State s;
    values(s, N);
    const C dt = step_length(s, N);
    horner(s.w.x, 6, N, dt, true);
    Rescale r;
    rescale_state(s, r);
    double ready = 0.0;
    for (const C& y : r.y) ready = std::max(ready, y.ready);
    if (matrices) {
        for (int K = 0; K < N; ++K) kPasses.tangent[K](s);
        for (int K = 0; K < N; ++K) kPasses.transition[K](s);
        horner(s.phi, 36, N, dt, true);
        ready = std::max(ready, rescale_matrix(s, r));
    }
    return ready;
}

void print_counts() {
    std::printf("\"counts\": {");
    for (int N = 2; N <= kMaxOrder; ++N) {
        State s;
        Rescale r;
        const C dt = 17.0;
        std::printf("%s\"%d\": {", N == 2 ? "" : ", ", N);
        print_tally("values", count([&] { values(s, N); }), false);
        print_tally("step_length", count([&] { step_length(s, N); }), false);
        print_tally("anchor", count([&] { horner(s.w.x, 6, N, dt, false); }), false);
        print_tally("energy", count([&] { rescale_state(s, r); }), false);
        print_tally("tangents", count([&] {
                        for (int K = 0; K < N; ++K) kPasses.tangent[K](s);
                    }),
                    false);
        print_tally("transition", count([&] {
                        for (int K = 0; K < N; ++K) kPasses.transition[K](s);
                    }),
                    false);
        print_tally("matrix_anchor", count([&] { horner(s.phi, 36, N, dt, false); }), false);
        print_tally("matrix_energy", count([&] { rescale_matrix(s, r); }), false);
        print_tally("output", count([&] { horner(s.w.x, 6, N, dt, false); }), false);
        print_tally("matrix_output", count([&] { horner(s.phi, 36, N, dt, false); }), false);
        std::printf("\"critical_path\": {\"states\": %.3f, \"matrices\": %.3f}}",
                    critical_path(N, false), critical_path(N, true));
    }
    std::printf("}");
}

// ---- rates ------------------------------------------------------------------------------

typedef double V4 __attribute__((vector_size(32)));

volatile double g_seed[4] = {1.0000000001, 1e-9, 0.75, 1.3};

double thread_seconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + 1e-9 * ts.tv_nsec;
}

// Each kernel runs n rounds of its independent chains, each chain a = op(a), and
// returns the operations it did and a value that keeps the optimiser from dropping them.
template <class V, int Chains, class Op>
KELVANE_ALWAYS_INLINE std::pair<double, V> chains(long n, V start, const Op& op) {
    V a[Chains];
    for (int c = 0; c < Chains; ++c) a[c] = start * (c + 1.0);
    for (long i = 0; i < n; ++i) {
        for (int c = 0; c < Chains; ++c) a[c] = op(a[c]);
    }
    V r = a[0];
    for (int c = 1; c < Chains; ++c) r = r + a[c];
    return {double(n) * Chains, r};
}
// The operations, inlined into each kernel (a lambda would be compiled apart, for the
// baseline instruction set).
template <class V>
struct Add {
    V d;
    KELVANE_ALWAYS_INLINE V operator()(const V& a) const { return a + d; }
};
template <class V>
struct Mul {
    V m;
    KELVANE_ALWAYS_INLINE V operator()(const V& a) const { return a * m; }
};
template <class V>
struct Div {
    V d;
    KELVANE_ALWAYS_INLINE V operator()(const V& a) const {
        return d / a;
    }  // two values in turn
};
template <class V>
struct Root {
    KELVANE_ALWAYS_INLINE V operator()(const V& a) const { return series::root0(a); }  // to 1
};
// Additions and multiplications interleaved, Chains of each.
template <class V, int Chains>
KELVANE_ALWAYS_INLINE std::pair<double, V> add_mul_kernel(long n, V m, V d) {
    V a[Chains], b[Chains];
    for (int c = 0; c < Chains; ++c) a[c] = m * (c + 1.0), b[c] = d * (c + 1.0);
    for (long i = 0; i < n; ++i) {
        for (int c = 0; c < Chains; ++c) {
            a[c] = a[c] * m;
            b[c] = b[c] + d;
        }
    }
    V r = a[0] + b[0];
    for (int c = 1; c < Chains; ++c) r = r + (a[c] + b[c]);
    return {2.0 * double(n) * Chains, r};
}

enum Kind { kAdd, kMul, kAddMul, kDiv, kSqrt, kKinds };
const char* const kKindNames[kKinds] = {"add", "mul", "add_mul", "div", "sqrt"};

KELVANE_ALWAYS_INLINE double lanes_sum(double v) { return v; }
KELVANE_ALWAYS_INLINE double lanes_sum(V4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

template <class R>
KELVANE_ALWAYS_INLINE void collect(const R& result, double& ops, double& sum) {
    ops = result.first;
    sum = lanes_sum(result.second);
}

// Operations per ns of one kind on V (packed or scalar) over about n operations, and a
// checksum: with enough independent chains to fill the pipelines (Chains = 6 or 12), or
// along one chain (Chains = 1: the inverse is the latency). Inlined into a caller per
// instruction set, kernels and all: no call inside the timed loops.
template <class V, int Chains>
KELVANE_ALWAYS_INLINE std::pair<double, double> rate_of(Kind kind, long n) {
    const V m = V{} + g_seed[0], d = V{} + g_seed[1], q = V{} + g_seed[2];
    constexpr int kMixed = Chains > 1 ? 6 : 1;
    double ops = 0.0, sum = 0.0;
    const double t0 = thread_seconds();
    switch (kind) {
        case kAdd:
            collect(chains<V, Chains>(n / 8, d, Add<V>{d}), ops, sum);
            break;
        case kMul:
            collect(chains<V, Chains>(n / 8, m, Mul<V>{m}), ops, sum);
            break;
        case kAddMul:
            collect(add_mul_kernel<V, kMixed>(n / 12, m, d), ops, sum);
            break;
        case kDiv:
            collect(chains<V, Chains>(n / 64, q, Div<V>{q}), ops, sum);
            break;
        default:
            collect(chains<V, Chains>(n / 64, q, Root<V>{}), ops, sum);
            break;
    }
    const double seconds = thread_seconds() - t0;
    return {ops / seconds * 1e-9, sum};
}

// The forms measured: packed and scalar throughput, and the packed latency.
enum Form { kPacked, kScalar, kPackedChain, kForms };
const char* const kFormNames[kForms] = {"packed", "scalar", "packed_chain"};

template <int Chains>
KELVANE_ALWAYS_INLINE std::pair<double, double> rate_in(Kind kind, Form form, long n) {
    switch (form) {
        case kPacked:
            return rate_of<V4, Chains>(kind, n);
        case kScalar:
            return rate_of<double, Chains>(kind, n);
        default:
            return rate_of<V4, 1>(kind, n / 8);
    }
}
__attribute__((target("avx2"))) std::pair<double, double> rate_avx2(Kind kind, Form form,
                                                                    long n) {
    return rate_in<12>(kind, form, n);
}
std::pair<double, double> rate_baseline(Kind kind, Form form, long n) {
    return rate_in<12>(kind, form, n);
}

// Measures the rates and latencies (g_latency) and prints them.
void print_rates(int repeats) {
    const bool avx2 = __builtin_cpu_supports("avx2");
    auto rate = avx2 ? &rate_avx2 : &rate_baseline;
    double best[kForms][kKinds] = {};
    double checksum = 0.0;
    const long n = 100000000;  // about 20 ms of additions and multiplications
    for (int r = 0; r < repeats; ++r) {
        for (int form = 0; form < kForms; ++form) {
            for (int k = 0; k < kKinds; ++k) {
                const auto [per_ns, sum] =
                    rate(static_cast<Kind>(k), static_cast<Form>(form), n);
                if (per_ns > best[form][k]) best[form][k] = per_ns;
                checksum += sum;
            }
        }
    }
    const double* chain = best[kPackedChain];
    g_latency = {1.0 / chain[kAdd], 1.0 / chain[kMul], 1.0 / chain[kDiv], 1.0 / chain[kSqrt]};
    std::printf("\"isa\": \"%s\", \"lanes\": 4, \"repeats\": %d, \"rates\": {",
                avx2 ? "avx2" : "baseline", repeats);
    for (int form = 0; form < kForms; ++form) {
        if (form == kPackedChain) continue;
        std::printf("%s\"%s\": {", form ? ", " : "", kFormNames[form]);
        for (int k = 0; k < kKinds; ++k) {
            std::printf("\"%s\": %.5f%s", kKindNames[k], best[form][k],
                        k + 1 < kKinds ? ", " : "");
        }
        std::printf("}");
    }
    std::printf(
        "}, \"latency_ns\": {\"add\": %.4f, \"mul\": %.4f, \"div\": %.4f, \"sqrt\": %.4f}",
        g_latency.add, g_latency.mul, g_latency.div, g_latency.sqrt);
    std::printf(", \"checksum\": %.6g", checksum);
}

// ---- the value passes alone, as the engine runs them -------------------------------------

// The generated value passes on packed vectors of four states, compiled for AVX2 one
// function per order K as the engine's worker has them, run again and again on one
// group's series: the time of a step's value passes with nothing else around them.
using Work4 = rec::Work<V4, kCoefficients>;

template <int K>
__attribute__((target("avx2"), noinline)) void packed_value_pass(Work4& w, const double* k) {
    rec::pass<K, V4, kCoefficients>(w, k);
}
using PackedPass = void (*)(Work4&, const double*);
template <std::size_t... K>
constexpr std::array<PackedPass, sizeof...(K)> packed_passes(std::index_sequence<K...>) {
    return {&packed_value_pass<static_cast<int>(K)>...};
}
constexpr auto kPackedPasses = packed_passes(std::make_index_sequence<kMaxOrder + 1>{});

// ns per group of four states for the value passes of one step of each order N, the
// best of `repeats` rounds.
void print_value_passes(int repeats) {
    if (!__builtin_cpu_supports("avx2")) {
        std::printf("\"value_passes\": null");
        return;
    }
    State s;
    auto w = std::make_unique<Work4>();
    for (int c = 0; c < 6; ++c) {
        for (int j = 0; j < kCoefficients; ++j) {
            for (int l = 0; l < 4; ++l) w->x[c][j][l] = s.w.x[c][j].v * (1.0 + 0.01 * l);
        }
    }
    double best[kMaxOrder + 1] = {};
    double checksum = 0.0;
    const int steps = 20000;
    for (int r = 0; r < repeats; ++r) {
        for (int N = 2; N <= kMaxOrder; ++N) {
            const double t0 = thread_seconds();
            for (int i = 0; i < steps; ++i) {
                for (int K = 0; K <= N; ++K) kPackedPasses[K](*w, s.k);
            }
            const double ns = (thread_seconds() - t0) / steps * 1e9;
            if (r == 0 || ns < best[N]) best[N] = ns;
            checksum += w->x[3][N + 1][0];
        }
    }
    std::printf("\"value_passes\": {");
    for (int N = 2; N <= kMaxOrder; ++N) {
        std::printf("%s\"%d\": %.3f", N == 2 ? "" : ", ", N, best[N]);
    }
    std::printf("}, \"value_checksum\": %.6g", checksum);
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 7;
    std::printf("{");
    print_rates(repeats);  // first: the counts' chains take its latencies
    std::printf(", ");
    print_counts();
    std::printf(", ");
    print_value_passes(repeats);
    std::printf("}\n");
    return 0;
}
