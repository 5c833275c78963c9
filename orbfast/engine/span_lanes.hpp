// The worker of the propagation engine: the states of a catalogue in the lanes of packed
// vectors, each lane with its own steps and refilled from the plan's queue of tasks; or,
// for one state with transition matrices, that state's partials in the lanes.
//
// This file is compiled once per instruction set and model (lanes/ISA_MODEL.cpp), each
// time inside the instruction set's namespace, KELVANE_LANES_NAMESPACE, for the model
// KELVANE_LANES_MODEL (span_models.hpp). Nothing in it depends on the instruction set or
// on the layout but the schedule: every lane goes through the same IEEE operations (no
// contraction, no reassociation, no maths library), so a state's bits are the same in
// either build, in either layout and in any lane.
//
// One step of a lane group:
//  1. the Taylor coefficients of the state to order N + 1 (the generated value passes)
//     and of the position to N + 2; with transition matrices, the tangents of the
//     acceleration (rows of d(a)/d(r), generated tangent passes) and the matrix's
//     coefficients to order N (the variational equations);
//  2. each lane's step length from its local error estimate (step_length());
//  3. each lane's outputs inside its step: its polynomials evaluated there;
//  4. each lane's state, and matrix, at the end of its step, the velocity rescaled to the
//     lane's initial energy (with the derivative of the rescaling).
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <memory>
#include <utility>

#include "orbfast/engine/span_models.hpp"
#include "orbfast/engine/span_plan.hpp"
#include "orbfast/engine/step_maths.hpp"

#ifndef KELVANE_LANES_NAMESPACE
#error "define KELVANE_LANES_NAMESPACE before including span_lanes.hpp"
#endif
#ifndef KELVANE_LANES_MODEL
#error "define KELVANE_LANES_MODEL before including span_lanes.hpp"
#endif

namespace kelvane_core::geqoe::KELVANE_LANES_NAMESPACE {

namespace {

constexpr int kLanes = 4;
typedef double V __attribute__((vector_size(8 * kLanes)));
typedef std::int64_t Mask __attribute__((vector_size(8 * kLanes)));

// Coefficients per series: 0..N + 2 for the highest order N.
constexpr int kCoefficients = kMaxSpanOrder + 3;
using Dynamics = KELVANE_LANES_MODEL;
using Work = Dynamics::Work<V, kCoefficients>;
using Series = V[kCoefficients];

constexpr double kPi = 3.141592653589793;

KELVANE_ALWAYS_INLINE V splat(double x) { return V{} + x; }

// ---- the two layouts --------------------------------------------------------------------

// A tangent with the three directions in three vectors of states.
struct Dir3 {
    V d[3];
};
KELVANE_ALWAYS_INLINE Dir3 operator+(const Dir3& a, const Dir3& b) {
    return {{a.d[0] + b.d[0], a.d[1] + b.d[1], a.d[2] + b.d[2]}};
}
KELVANE_ALWAYS_INLINE Dir3 operator-(const Dir3& a, const Dir3& b) {
    return {{a.d[0] - b.d[0], a.d[1] - b.d[1], a.d[2] - b.d[2]}};
}
KELVANE_ALWAYS_INLINE Dir3 operator-(const Dir3& a) { return {{-a.d[0], -a.d[1], -a.d[2]}}; }
KELVANE_ALWAYS_INLINE Dir3 operator*(const Dir3& a, const V& b) {
    return {{a.d[0] * b, a.d[1] * b, a.d[2] * b}};
}
KELVANE_ALWAYS_INLINE Dir3 operator*(const V& a, const Dir3& b) {
    return {{a * b.d[0], a * b.d[1], a * b.d[2]}};
}
KELVANE_ALWAYS_INLINE Dir3 operator*(double a, const Dir3& b) {
    return {{a * b.d[0], a * b.d[1], a * b.d[2]}};
}
KELVANE_ALWAYS_INLINE Dir3 operator/(const Dir3& a, double b) {
    return {{a.d[0] / b, a.d[1] / b, a.d[2] / b}};
}

// Lanes are states (a catalogue): a value is a vector of states, a tangent three of them
// (Dir3), each entry of a transition matrix a vector of states.
struct StateLanes {
    static constexpr int kStates = kLanes;
    using Tangent = Dir3;

    static const V* value(const V* s) { return s; }
    static const V& inverse(const V& v) { return v; }

    // Direction l of a tangent series: the entry (i, l) of d(a)/d(r) for every state.
    struct Direction {
        const Dir3* s;
        int l;
        KELVANE_ALWAYS_INLINE const V& operator[](int j) const { return s[j].d[l]; }
    };

    struct Matrices {
        Series phi[36];  // entry (i, j) at 6 i + j; rows 0-2 positions, 3-5 velocities
    };

    static void unit(Dir3& u, int l) {
        for (int k = 0; k < 3; ++k) u.d[k] = splat(k == l ? 1.0 : 0.0);
    }
    static double& at(Matrices& m, int lane, int i, int j) { return m.phi[6 * i + j][0][lane]; }

    // Coefficient K + 1 of the matrix from the variational equations Phi_r' = Phi_v,
    // Phi_v' = G Phi_r.
    template <int K, class D>
    KELVANE_ALWAYS_INLINE static void transition(const D& d, Matrices& m) {
        constexpr double up = 1.0 / (K + 1);
        for (int e = 0; e < 18; ++e) m.phi[e][K + 1] = m.phi[18 + e][K] * up;
        for (int i = 0; i < 3; ++i) {
            const Dir3* g = d.t[Dynamics::tangent_of_acceleration(i)];
            for (int j = 0; j < 6; ++j) {
                const V s = (series::product<K>(Direction{g, 0}, m.phi[j]) +
                             series::product<K>(Direction{g, 1}, m.phi[6 + j])) +
                            series::product<K>(Direction{g, 2}, m.phi[12 + j]);
                m.phi[18 + 6 * i + j][K + 1] = s * up;
            }
        }
    }

    static void output(const Matrices& m, int N, double dt, int lane, double* phi,
                       std::size_t M);
    static void advance(Matrices& m, int N, const V& dt);
};

// Lanes are the partials of one state: its value is in lane 0 of the value series (the
// other lanes are copies), a tangent holds the directions x, y, z in lanes 0-2, and a
// row of a transition matrix holds columns 0-3 and 4-5 in two vectors.
struct PartialLanes {
    static constexpr int kStates = 1;
    using Tangent = V;

    struct LaneZero {
        const V* s;
        KELVANE_ALWAYS_INLINE double operator[](int j) const { return s[j][0]; }
    };
    static LaneZero value(const V* s) { return {s}; }
    static double inverse(const V& v) { return v[0]; }

    struct Direction {
        const V* s;
        int l;
        KELVANE_ALWAYS_INLINE double operator[](int j) const { return s[j][l]; }
    };

    struct Matrices {
        Series phi[6][2];  // row i, columns 4h .. 4h + 3 in phi[i][h]
    };

    static void unit(V& u, int l) {
        for (int k = 0; k < kLanes; ++k) u[k] = k == l ? 1.0 : 0.0;
    }
    static double& at(Matrices& m, int, int i, int j) { return m.phi[i][j / 4][0][j % 4]; }

    template <int K, class D>
    KELVANE_ALWAYS_INLINE static void transition(const D& d, Matrices& m) {
        constexpr double up = 1.0 / (K + 1);
        for (int i = 0; i < 3; ++i) {
            for (int h = 0; h < 2; ++h) m.phi[i][h][K + 1] = m.phi[3 + i][h][K] * up;
        }
        for (int i = 0; i < 3; ++i) {
            const V* g = d.t[Dynamics::tangent_of_acceleration(i)];
            for (int h = 0; h < 2; ++h) {
                const V s = (series::product<K>(Direction{g, 0}, m.phi[0][h]) +
                             series::product<K>(Direction{g, 1}, m.phi[1][h])) +
                            series::product<K>(Direction{g, 2}, m.phi[2][h]);
                m.phi[3 + i][h][K + 1] = s * up;
            }
        }
    }

    static void output(const Matrices& m, int N, double dt, int lane, double* phi,
                       std::size_t M);
    static void advance(Matrices& m, int N, const V& dt);
};

// ---- the passes, one function per order K, shared by every order N ---------------------

// The passes are straight-line arithmetic on the group's own arrays at indices fixed when
// they are generated: the sanitizers have nothing to find in them (Memcheck still reads
// them in the Valgrind stage), and instrumented they take minutes each to compile. The
// worker's logic around them, which reads and writes the caller's arrays, stays
// instrumented.
#define KELVANE_PASS __attribute__((noinline, no_sanitize("address", "undefined", "thread")))

template <int K>
KELVANE_PASS void value_pass(Work& w, const double* k) {
    Dynamics::pass<K, V, kCoefficients>(w, k);
}

template <class L>
using TangentWork = Dynamics::TangentWork<typename L::Tangent, kCoefficients>;

// Coefficient K of the tangents, then K + 1 of the transition matrix.
template <int K, class L>
KELVANE_PASS void matrix_pass(const Work& w, TangentWork<L>& d, typename L::Matrices& m,
                              const double* k) {
    Dynamics::tangent_pass<K, L>(w, d, k);
    L::template transition<K>(d, m);
}

using ValuePass = void (*)(Work&, const double*);
template <class L>
using MatrixPass = void (*)(const Work&, TangentWork<L>&, typename L::Matrices&, const double*);

template <std::size_t... K>
constexpr std::array<ValuePass, sizeof...(K)> value_passes(std::index_sequence<K...>) {
    return {&value_pass<static_cast<int>(K)>...};
}
template <class L, std::size_t... K>
constexpr std::array<MatrixPass<L>, sizeof...(K)> matrix_passes(std::index_sequence<K...>) {
    return {&matrix_pass<static_cast<int>(K), L>...};
}

// Passes 0..N-1 build the series to order N; value pass N gives the terms the step
// length is estimated from.
constexpr auto kValuePasses = value_passes(std::make_index_sequence<kMaxSpanOrder + 1>{});
template <class L>
constexpr auto kMatrixPasses = matrix_passes<L>(std::make_index_sequence<kMaxSpanOrder>{});

// ---- lane arithmetic -------------------------------------------------------------------

KELVANE_ALWAYS_INLINE V norm3(const V& a, const V& b, const V& c) {
    return series::root0((a * a + b * b) + c * c);
}

// horner - the Count polynomials c[e][0..N] at dt, for every lane (V) or for one lane
// (double). A polynomial is a chain of dependent operations; the Count chains go side by
// side, so that the processor overlaps them. Each is still p = p dt + c_j from j = N down,
// the same operations as one alone.
template <int Count>
KELVANE_ALWAYS_INLINE void horner(const Series* const* c, int N, const V& dt, V* out) {
    V p[Count];
    for (int e = 0; e < Count; ++e) p[e] = (*c[e])[N];
    for (int j = N - 1; j >= 0; --j) {
        for (int e = 0; e < Count; ++e) p[e] = p[e] * dt + (*c[e])[j];
    }
    for (int e = 0; e < Count; ++e) out[e] = p[e];
}
template <int Count>
KELVANE_ALWAYS_INLINE void horner(const Series* const* c, int N, double dt, int lane,
                                  double* out) {
    double p[Count];
    for (int e = 0; e < Count; ++e) p[e] = (*c[e])[N][lane];
    for (int j = N - 1; j >= 0; --j) {
        for (int e = 0; e < Count; ++e) p[e] = p[e] * dt + (*c[e])[j][lane];
    }
    for (int e = 0; e < Count; ++e) out[e] = p[e];
}

void StateLanes::output(const Matrices& m, int N, double dt, int lane, double* phi,
                        std::size_t M) {
    const Series* c[36];
    for (int e = 0; e < 36; ++e) c[e] = &m.phi[e];
    double p[36];
    horner<36>(c, N, dt, lane, p);
    for (int e = 0; e < 36; ++e) phi[e * M] = p[e];
}
void StateLanes::advance(Matrices& m, int N, const V& dt) {
    const Series* c[36];
    for (int e = 0; e < 36; ++e) c[e] = &m.phi[e];
    V p[36];
    horner<36>(c, N, dt, p);
    for (int e = 0; e < 36; ++e) m.phi[e][0] = p[e];
}
void PartialLanes::output(const Matrices& m, int N, double dt, int, double* phi,
                          std::size_t M) {
    const Series* c[12];
    for (int e = 0; e < 12; ++e) c[e] = &m.phi[e / 2][e % 2];
    V p[12];
    horner<12>(c, N, splat(dt), p);
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) phi[(6 * i + j) * M] = p[2 * i + j / 4][j % 4];
    }
}
void PartialLanes::advance(Matrices& m, int N, const V& dt) {
    const Series* c[12];
    for (int e = 0; e < 12; ++e) c[e] = &m.phi[e / 2][e % 2];
    V p[12];
    horner<12>(c, N, splat(dt[0]), p);
    for (int e = 0; e < 12; ++e) m.phi[e / 2][e % 2][0] = p[e];
}

// step_length - per lane, the longest step whose estimated local error stays within
// tol/2.
//
// The error of the polynomials of degree N at step h is estimated by the first terms
// they leave out: ca h^(N+1) + cb h^(N+2), where ca = |r_(N+1)| + |v_(N+1)|/n weighs the
// velocity's error by the time an orbit takes to turn it into as large an error of
// position (1/n, n the mean motion) and cb = |r_(N+2)|. Each term is held to tol/4:
// h = min((tol/(4 ca))^(1/(N+1)), (tol/(4 cb))^(1/(N+2)), hmax), hmax the longest step
// allowed (a quarter of the period: beyond it the two terms no longer stand for the
// rest). The half of tol left over is for what the estimate does not see, the growth of
// earlier errors along the orbit: with it the error over a span stays within tol times
// the steps on every orbit measured, up to the rounding floor (without it, up to 1.01
// times that near the floor of a highly eccentric orbit). A lane whose terms are not
// finite gets 0.
KELVANE_ALWAYS_INLINE V step_length(const V& ca, const V& cb, const V& tol, int N,
                                    const V& hmax) {
    using step_maths::exp_lanes;
    using step_maths::log_lanes;
    auto root = [&](const V& c, int m) {
        V q = (0.25 * tol) / c;
        q = q < 1e-300 ? splat(1e-300) : q;
        q = q > 1e300 ? splat(1e300) : q;
        return exp_lanes(log_lanes(q) / static_cast<double>(m));
    };
    V h = root(ca, N + 1);
    const V hb = root(cb, N + 2);
    h = hb < h ? hb : h;
    h = hmax < h ? hmax : h;
    const Mask valid = (ca >= 0.0) & (cb >= 0.0) & (ca < HUGE_VAL) & (cb < HUGE_VAL);
    return valid ? h : splat(0.0);
}

// ---- the lanes -------------------------------------------------------------------------

struct Lane {
    bool active = false;
    std::size_t task = 0;
    std::size_t state = 0;
    int dir = 1;
    const std::size_t* out = nullptr;  // the task's outputs in the order it reaches them
    std::size_t next = 0;
    std::size_t count = 0;
    double t = 0.0;  // time of the anchor, the start of the current step
    std::uint64_t steps = 0;
    double energy = 0.0;  // E0, kept by every step
    double grad[6] = {};  // dE0/d(initial state)
    double n = 1.0;       // mean motion of E0
    double hmax = 0.0;
    double tol = 0.0;
    double distance = 0.0;  // compare mode
};

template <class L>
struct Group {
    Work w;
    TangentWork<L> d;
    typename L::Matrices m;
    Lane lane[L::kStates];
};

template <class L>
class Worker {
public:
    Worker(SpanPlan& plan, WorkerHooks& hooks)
        : plan_(plan),
          job_(*plan.job),
          N_(job_.order),
          matrices_(job_.PHI != nullptr),
          k_(plan.constants),
          hooks_(hooks) {}

    void run() {
        auto group = std::make_unique<Group<L>>();
        Group<L>& g = *group;
        for (int l = 0; l < 3; ++l) L::unit(g.d.unit[l], l);
        for (;;) {
            int active = -1;
            for (int l = 0; l < L::kStates; ++l) {
                std::size_t task;
                while (!g.lane[l].active && plan_.take(task)) {
                    start(g, l, task);
                }
                if (g.lane[l].active) active = l;
            }
            if (active < 0) {
                break;
            }
            for (int l = 0; l < kLanes; ++l) {
                if (l >= L::kStates || !g.lane[l].active) idle(g, l, active);
            }
            step(g);
            double done = finished_;
            for (const Lane& lane : g.lane) {
                if (lane.active) done += std::fabs(lane.t);
            }
            hooks_.done.store(done, std::memory_order_relaxed);
            if (!hooks_.tick(hooks_.context)) {
                return;
            }
        }
        hooks_.done.store(finished_, std::memory_order_relaxed);
    }

private:
    // Start `task` in lane l; a task that cannot start, or needs no step, ends at once.
    void start(Group<L>& g, int l, std::size_t task) {
        Lane& lane = g.lane[l];
        lane = Lane{};
        lane.task = task;
        lane.state = task / 2;
        lane.dir = task % 2 == 0 ? 1 : -1;
        const std::vector<std::size_t>& outputs = plan_.outputs[task % 2];
        lane.out = outputs.data();
        lane.count = outputs.size();
        const double* y0 = job_.Y0 + 6 * lane.state;
        lane.active = true;

        lane.energy = bound_energy(plan_.model, y0, k_);
        if (!(lane.energy < 0.0)) {
            end(lane, SpanStatus::not_bound);
            return;
        }
        // Semi-major axis and mean motion of the (model's) energy.
        const double mu = k_[0];
        const double a = -mu / (2.0 * lane.energy);
        const double s = std::sqrt(-2.0 * lane.energy);
        lane.n = (s * s) * s / mu;
        lane.hmax = job_.max_step * (2.0 * kPi) / lane.n;
        const double resolved = job_.floor_fraction * a;
        lane.tol = job_.raise_to_floor ? std::max(job_.tol, resolved) : job_.tol;
        if (!(lane.tol >= resolved)) {
            end(lane, SpanStatus::no_step);
            return;
        }
        // Refused before any work when even the longest steps would be too many.
        if (plan_.span[task % 2] / lane.hmax > static_cast<double>(kMaxSpanSteps)) {
            end(lane, SpanStatus::too_long);
            return;
        }
        // Outputs at the epoch itself are the initial state and the identity: the first
        // step's polynomials would give exactly these, without the step.
        while (lane.next < lane.count && job_.t[lane.out[lane.next]] == 0.0) {
            epoch_output(lane, y0, lane.out[lane.next]);
            lane.next += 1;
        }
        if (lane.next == lane.count) {
            end(lane, SpanStatus::ok);
            return;
        }
        for (int c = 0; c < 6; ++c) g.w.x[c][0][l] = y0[c];
        if (matrices_) {
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) L::at(g.m, l, i, j) = i == j ? 1.0 : 0.0;
            }
            if constexpr (L::kStates == 1) {
                // The padding columns 6 and 7 of each row: zero, as they stay.
                for (int i = 0; i < 6; ++i) g.m.phi[i][1][0][2] = g.m.phi[i][1][0][3] = 0.0;
            }
            double acc[3];
            Dynamics::acceleration(y0, k_, acc);
            for (int c = 0; c < 3; ++c) {
                lane.grad[c] = -acc[c];
                lane.grad[3 + c] = y0[3 + c];
            }
        }
    }

    // A lane without a state of its own computes a copy of an active one, whose results
    // nobody reads: finite numbers that cost what the others cost.
    void idle(Group<L>& g, int l, int from) {
        for (int c = 0; c < 6; ++c) g.w.x[c][0][l] = g.w.x[c][0][from];
        if (l >= L::kStates) {
            return;
        }
        if (matrices_) {
            for (int i = 0; i < 6; ++i) {
                for (int j = 0; j < 6; ++j) L::at(g.m, l, i, j) = L::at(g.m, from, i, j);
            }
        }
        g.lane[l].n = g.lane[from].n;
        g.lane[l].hmax = g.lane[from].hmax;
        g.lane[l].tol = g.lane[from].tol;
    }

    void end(Lane& lane, SpanStatus status) {
        plan_.task_status[lane.task] = static_cast<std::int8_t>(status);
        plan_.task_steps[lane.task] = lane.steps;
        plan_.task_distance[lane.task] = lane.distance;
        finished_ += plan_.span[lane.task % 2];
        lane.active = false;
    }

    void epoch_output(Lane& lane, const double* y0, std::size_t index) {
        const std::size_t M = job_.M;
        if (job_.Y != nullptr) {
            double* row = job_.Y + (lane.state * M + index) * 6;
            for (int c = 0; c < 6; ++c) row[c] = y0[c];
        }
        if (matrices_) {
            double* phi = job_.PHI + lane.state * 36 * M + index;
            for (int e = 0; e < 36; ++e) phi[e * M] = e % 7 == 0 ? 1.0 : 0.0;
        }
        // Compare mode: the reference is these same numbers, at no distance.
    }

    // The output `index` of the lane's state at dt from its anchor.
    void output(Group<L>& g, int l, std::size_t index, double dt) {
        Lane& lane = g.lane[l];
        const std::size_t M = job_.M;
        const Series* x[6] = {&g.w.x[0], &g.w.x[1], &g.w.x[2], &g.w.x[3], &g.w.x[4], &g.w.x[5]};
        double y[6];
        horner<6>(x, N_, dt, l, y);
        if (job_.Y != nullptr) {
            double* row = job_.Y + (lane.state * M + index) * 6;
            for (int c = 0; c < 6; ++c) row[c] = y[c];
        }
        if (job_.reference != nullptr) {
            const double* ref = job_.reference + (lane.state * M + index) * 6;
            const double d0 = y[0] - ref[0], d1 = y[1] - ref[1], d2 = y[2] - ref[2];
            const double d = std::sqrt((d0 * d0 + d1 * d1) + d2 * d2);
            if (!(d <= lane.distance)) lane.distance = d;  // NaN sticks
        }
        if (matrices_) {
            L::output(g.m, N_, dt, l, job_.PHI + lane.state * 36 * M + index, M);
        }
    }

    void step(Group<L>& g) {
        Work& w = g.w;
        for (int K = 0; K <= N_; ++K) kValuePasses[K](w, k_);
        const double up = 1.0 / (N_ + 2);
        for (int c = 0; c < 3; ++c) w.x[c][N_ + 2] = w.x[3 + c][N_ + 1] * up;
        if (matrices_) {
            for (int K = 0; K < N_; ++K) kMatrixPasses<L>[K](w, g.d, g.m, k_);
        }

        V n = splat(1.0);
        V hmax = splat(1.0);
        V tol = splat(1.0);
        for (int l = 0; l < L::kStates; ++l) {
            n[l] = g.lane[l].n;
            hmax[l] = g.lane[l].hmax;
            tol[l] = g.lane[l].tol;
        }
        const V ca = norm3(w.x[0][N_ + 1], w.x[1][N_ + 1], w.x[2][N_ + 1]) +
                     norm3(w.x[3][N_ + 1], w.x[4][N_ + 1], w.x[5][N_ + 1]) / n;
        const V cb = norm3(w.x[0][N_ + 2], w.x[1][N_ + 2], w.x[2][N_ + 2]);
        const V h = step_length(ca, cb, tol, N_, hmax);

        // Outputs inside each lane's step; where none is left, the lane's task is done.
        V dt{};
        bool moving[L::kStates] = {};
        for (int l = 0; l < L::kStates; ++l) {
            Lane& lane = g.lane[l];
            if (!lane.active) continue;
            lane.steps += 1;
            const double end_t = lane.t + lane.dir * h[l];
            if (!(h[l] > 0.0) || end_t == lane.t) {
                end(lane, SpanStatus::no_step);
                continue;
            }
            const double* t = job_.t;
            while (lane.next < lane.count) {
                const std::size_t index = lane.out[lane.next];
                if (lane.dir > 0 ? t[index] > end_t : t[index] < end_t) break;
                output(g, l, index, t[index] - lane.t);
                lane.next += 1;
            }
            if (lane.next == lane.count) {
                end(lane, SpanStatus::ok);
                continue;
            }
            if (lane.steps >= kMaxSpanSteps) {
                end(lane, SpanStatus::too_long);
                continue;
            }
            dt[l] = end_t - lane.t;
            lane.t = end_t;
            moving[l] = true;
        }

        // The state (and matrix) at the end of each step: the new anchors.
        const Series* x[6] = {&w.x[0], &w.x[1], &w.x[2], &w.x[3], &w.x[4], &w.x[5]};
        V anchor[6];
        horner<6>(x, N_, dt, anchor);
        for (int c = 0; c < 6; ++c) w.x[c][0] = anchor[c];
        if (matrices_) {
            L::advance(g.m, N_, dt);
        }
        for (int l = 0; l < L::kStates; ++l) {
            if (moving[l]) keep_energy(g, l);
        }
    }

    // Rescale the lane's velocity so that its state has the energy E0 it started with:
    // v <- s v, s^2 = 2 (E0 - P(r)) / v^2. With matrices, the rescaling's derivative is
    // chained: d(v s)/dy0 = s dv/dy0 + v ds/dy0, ds/dy0 = (ds/dx) Phi + (ds/dE0) dE0/dy0,
    // with ds/dr = a/(s v^2), ds/dv = -s v/v^2, ds/dE0 = 1/(s v^2).
    void keep_energy(Group<L>& g, int l) {
        Lane& lane = g.lane[l];
        Work& w = g.w;
        double y[6];
        for (int c = 0; c < 6; ++c) y[c] = w.x[c][0][l];
        const double v2 = (y[3] * y[3] + y[4] * y[4]) + y[5] * y[5];
        const double s2 = (2.0 * (lane.energy - Dynamics::potential(y, k_))) / v2;
        if (!(s2 > 0.0) || !(s2 < HUGE_VAL)) {
            end(lane, SpanStatus::no_step);  // the series broke down
            return;
        }
        const double s = std::sqrt(s2);
        if (matrices_) {
            double acc[3];
            Dynamics::acceleration(y, k_, acc);
            const double c1 = 1.0 / (s * v2);
            const double c2 = s / v2;
            double row[6];
            for (int j = 0; j < 6; ++j) {
                const double ar =
                    (acc[0] * L::at(g.m, l, 0, j) + acc[1] * L::at(g.m, l, 1, j)) +
                    acc[2] * L::at(g.m, l, 2, j);
                const double vv = (y[3] * L::at(g.m, l, 3, j) + y[4] * L::at(g.m, l, 4, j)) +
                                  y[5] * L::at(g.m, l, 5, j);
                row[j] = (c1 * ar - c2 * vv) + c1 * lane.grad[j];
            }
            for (int c = 0; c < 3; ++c) {
                for (int j = 0; j < 6; ++j) {
                    double& p = L::at(g.m, l, 3 + c, j);
                    p = s * p + y[3 + c] * row[j];
                }
            }
        }
        for (int c = 3; c < 6; ++c) w.x[c][0][l] = s * y[c];
    }

    SpanPlan& plan_;
    const SpanJob& job_;
    const int N_;
    const bool matrices_;
    const double* k_;
    WorkerHooks& hooks_;
    double finished_ = 0.0;
};

}  // namespace

void run_worker(KELVANE_LANES_MODEL, SpanPlan& plan, WorkerHooks& hooks,
                bool partials_in_lanes) {
    if (partials_in_lanes) {
        Worker<PartialLanes>(plan, hooks).run();
    } else {
        Worker<StateLanes>(plan, hooks).run();
    }
}

}  // namespace kelvane_core::geqoe::KELVANE_LANES_NAMESPACE
