// The propagation engine's boundary: everything propagate and propagate_many ask of it,
// and all they see of it.
//
// The engine integrates the Cartesian equations of motion of a model (the J2 field of
// j2_model.hpp, or the zonal field of zonal_model.hpp to degree 8; span_models.hpp) by
// Taylor series: at each step the series of the state, and of the transition matrix
// through the variational equations, come from recurrences generated at build time from
// the model; the step is as long as the series' estimated local error allows; outputs
// inside a step are the step's polynomials evaluated there. Steps go outward from the
// epoch in each direction. After each step the velocity is rescaled so that the state
// keeps the energy it started with (the zonal fields conserve it): an energy error would
// otherwise change the orbital period and let the position error grow with the square of
// time. The transition matrices carry the derivative of that rescaling too.
//
// Several states run side by side in the lanes of packed vectors, each with its own
// steps; a lane whose state is done is refilled from the catalogue. Every lane goes
// through the same IEEE operations, so a state's results are the same bits whichever
// lane, batch, thread or call it runs in, and in the baseline and AVX2 builds alike.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orbfast/engine/zonal_model.hpp"

namespace kelvane_core::geqoe {

// How one state's propagation ended. The values are public: propagate_many reports them.
enum class SpanStatus : std::int8_t {
    ok = 0,
    not_bound = 1,  // the initial state is not a bound orbit (non-finite, r = 0, or
                    // energy >= 0)
    kepler = 2,     // no longer produced (the propagation solves no Kepler equation)
    no_step = 3,    // no step meets tol: tol is below what double arithmetic resolves for
                    // the orbit (16 DBL_EPSILON times its semi-major axis), or the series
                    // broke down (a collision orbit)
    too_long = 4,   // the span needs more than kMaxSpanSteps steps in one direction
};

// The most steps one direction of a propagation takes. A span that needs more is
// refused: before any step when even steps of the longest length allowed (a quarter of
// the period) would exceed it, otherwise when the count does.
inline constexpr std::uint64_t kMaxSpanSteps = 1000000;

// Highest Taylor order of the engine.
inline constexpr int kMaxSpanOrder = 16;

// The callback a long call gives the engine: called on the calling thread about every
// kCheckpointSeconds with the span covered so far and the whole span (time unit of mu,
// summed over the states and both directions); false stops the call.
struct Checkpoint {
    bool (*call)(void* context, double done, double total) = nullptr;
    void* context = nullptr;
};
inline constexpr double kCheckpointSeconds = 0.05;

// One call's work. Arrays are C-contiguous; the engine reads the inputs and writes only
// the outputs given. Every state is checked, with or without times to reach.
struct SpanJob {
    const double* Y0 = nullptr;  // (N, 6) initial Cartesian states, units of Re and mu
    std::size_t N = 0;
    const double* t = nullptr;  // (M) finite output times from the epoch, time unit of mu
    std::size_t M = 0;
    ZonalModel model{};  // J2 alone (nmax = 2) runs the J2 model's recurrences
    int order = 10;      // 1..kMaxSpanOrder
    double tol = 0.0;    // local error bound per step, length unit of Re; > 0, finite

    double* Y = nullptr;             // (N, M, 6) states, or null (compare mode)
    double* PHI = nullptr;           // (N, 6, 6, M) d(state at t[k])/d(initial state), or null
    std::int8_t* status = nullptr;   // (N) SpanStatus of each state
    std::uint64_t* steps = nullptr;  // (N) steps taken, both directions, or null

    // The longest step, as a fraction of the period: beyond a quarter the first omitted
    // terms no longer stand for the rest. (The error estimate's reference takes an
    // eighth, so that it never retraces the steps of the propagation it checks.)
    double max_step = 0.25;

    // The finest tol a state takes, as a fraction of its semi-major axis a: below it the
    // truncation estimate would be met by ever more, ever shorter steps that rounding
    // swamps anyway. A smaller tol is no_step, or, with raise_to_floor, raised to it.
    double floor_fraction = 16.0 * 2.220446049250313e-16;
    bool raise_to_floor = false;

    // Compare mode: instead of writing Y, the largest position distance of each state's
    // outputs from `reference` (N, M, 6) goes to distance (N).
    const double* reference = nullptr;
    double* distance = nullptr;
};

// run_span_job - propagate every state of the job on `threads` worker threads (the calling
// thread is one of them), calling `checkpoint` (if any) on the calling thread.
//
// Returned:
//    true when done; false when a checkpoint asked to stop (every worker has stopped, the
//    outputs are unspecified)
//
// Notes:
//  1. A state that cannot be propagated gets NaN rows (states, matrices) and its status;
//     the others are unaffected.
//  2. Throws only for a failure of the machine (memory), after every worker has stopped.
bool run_span_job(const SpanJob& job, unsigned threads, const Checkpoint* checkpoint);

// automatic_order - the order that propagates at tol for the least work: the number of
// terms whose truncation falls to tol relative to the model's radius, from 2 to
// kMaxSpanOrder.
int automatic_order(double tol, const ZonalModel& model);

}  // namespace kelvane_core::geqoe
