// Propagation of one Cartesian state over any span: expansions of the propagator's order
// re-anchored at the end of each step, their transition matrices chained.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "orbfast/taylor/jet.hpp"
#include "orbfast/taylor/taylor_series.hpp"

namespace kelvane_core::geqoe {

// How one state's propagation ended. The values are public: propagate_many reports them
// per state.
enum class SpanStatus : std::int8_t {
    ok = 0,
    not_bound = 1,  // the initial state has no finite elliptic elements
    kepler = 2,     // a Kepler equation without solution on the way
    no_step = 3,    // no step meets tol (the elements left the elliptic domain, or
                    // tol is below what double arithmetic resolves: under 16 DBL_EPSILON
                    // times the generalised semi-major axis)
    too_long = 4,   // the span needs more than kMaxSpanSteps steps in one direction
};

// The most steps one direction of a propagation takes (a few seconds to a minute of
// computing, years of a LEO at orders 8 to 16): a span or a tol that needs more is
// refused rather than computed without end, the interpreter lock released and the
// call beyond interruption.
inline constexpr std::size_t kMaxSpanSteps = 1000000;

struct SpanSettings {
    int order;   // 1..kMaxTaylorOrder
    double tol;  // position error bound per step, length unit of Re, > 0 and finite
    double J2;
    double Re;
    double mu;
};

// What one propagation needs beyond its results, kept from state to state by a worker
// so that a catalogue allocates only when a grid is larger than any before it.
struct SpanWorkspace {
    std::vector<std::size_t> order;  // output indices by time, each direction outward
    std::vector<double> dt;          // offsets of one step's outputs from its anchor
    std::vector<double> eq;          // their GEqOE states (states only)
    std::vector<double> cart;        // their Cartesian states
    std::vector<double> cart_b;      // positions and velocities apart (states only)
    std::vector<double> stm;         // their transition matrices, 36 runs
    TaylorSeries epoch;              // the expansion at the initial state
    TaylorSeries step;               // the expansion at a later anchor
    std::unique_ptr<jet::Tape> tape = make_series_tape();  // for both
};

// propagate_span - Cartesian states states[M*6] at the times t[M] (time unit of mu,
// from the epoch of y0, any sign and order) and, when stm is not null, the transition
// matrices stm[36*M] (entry [i][j] of time k at (i*6 + j)*M + k: d(state i at t[k])/
// d(y0 component j)).
//
// Given:  y0[6]  Cartesian state (x, y, z, vx, vy, vz) in the units of Re and mu
//         t[M]   finite times (checked by callers)
//         s      order, tol and model
//         w      any workspace (contents replaced)
// Returned:
//         the status; anything but ok leaves every output of the state NaN
//
// Notes:
//  1. The span is covered outward from the epoch in both directions by steps of
//     taylor_step() length; each step's expansion is anchored at the state the previous
//     one reached (the epoch for the first), so a time's result depends only on y0 and
//     the times on its side of the epoch, never on other states of a catalogue.
//  2. A step's transition matrix to each output is d(output)/d(anchor GEqOE), chained
//     exactly: the product of the steps' matrices before it, then d(epoch GEqOE)/d(y0).
//  3. The outputs of one step are converted to Cartesian form together (one Kepler
//     solve, whose sweeps can touch their last bits), with or without matrices alike.
//  4. A tol under 16 DBL_EPSILON times the generalised semi-major axis is no_step as
//     soon as any time needs a step (t = 0 does): the truncation estimate alone would
//     accept it with ever shorter steps, without end for the smallest tols.
//  5. A direction that would need more than kMaxSpanSteps steps is too_long.
SpanStatus propagate_span(const double* y0, const double* t, std::size_t M,
                          const SpanSettings& s, double* states, double* stm, SpanWorkspace& w);

}  // namespace kelvane_core::geqoe
