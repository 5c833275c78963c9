// What the workers of one propagation share: the job, the outputs in the order each
// direction reaches them, the folded model constants, the queue of tasks and their
// results. A task is one state in one direction (task 2i forward from the epoch, 2i + 1
// backward); its results depend on nothing but the state, its side of the grid, the
// model, the order and tol.
#pragma once

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "orbfast/engine/span_engine.hpp"
#include "orbfast/engine/span_models.hpp"

namespace kelvane_core::geqoe {

struct SpanPlan {
    const SpanJob* job = nullptr;
    std::vector<std::size_t> outputs[2];  // [0]: t >= 0 increasing; [1]: t < 0 decreasing
    EngineModel model = EngineModel::j2;  // the recurrences that run job->model
    double constants[kMostFolded];        // their folded constants
    double span[2] = {0.0, 0.0};          // the farthest output time each way, as |t|

    std::vector<std::int8_t> task_status;  // 2N, SpanStatus
    std::vector<std::uint64_t> task_steps;
    std::vector<double> task_distance;

    std::atomic<std::size_t> next_task{0};
    std::atomic<bool> stop{false};

    // take - the next task with outputs to reach, or false when none is left.
    bool take(std::size_t& task) {
        for (;;) {
            const std::size_t k = next_task.fetch_add(1, std::memory_order_relaxed);
            if (k >= 2 * job->N) {
                return false;
            }
            if (!outputs[k % 2].empty()) {
                task = k;
                return true;
            }
        }
    }
};

// bound_energy - the energy (per unit mass, kinetic plus the model's potential) of the
// initial state y0[6], NaN where the state is not a bound orbit: not finite, at the
// centre, or with an energy that is not negative. k: the folded constants of `model`.
inline double bound_energy(EngineModel model, const double* y0, const double* k) {
    bool finite = true;
    for (int c = 0; c < 6; ++c) finite = finite && std::isfinite(y0[c]);
    const double r2 = (y0[0] * y0[0] + y0[1] * y0[1]) + y0[2] * y0[2];
    if (!finite || !(r2 > 0.0)) {
        return std::nan("");
    }
    const double v2 = (y0[3] * y0[3] + y0[4] * y0[4]) + y0[5] * y0[5];
    const double energy = 0.5 * v2 + model_potential(model, y0, k);
    return energy < 0.0 ? energy : std::nan("");
}

// What a worker reports and asks between the steps of its lanes.
struct WorkerHooks {
    // Span covered by the worker's finished and running tasks (|t|), read by the
    // checkpoint of the calling thread.
    std::atomic<double> done{0.0};
    // Called after every step of the worker's lanes; false stops the worker.
    bool (*tick)(void* context) = nullptr;
    void* context = nullptr;
};

// The workers of each instruction set and model (span_lanes.hpp, compiled once for each
// pair in lanes/): the states in the lanes, or, with partials_in_lanes, one state at a
// time with the partials of its transition matrix in the lanes (the same bits either way).
// One overload per model, told apart by the model's (empty) type.
#define KELVANE_WORKERS_OF(isa)                                                         \
    namespace isa {                                                                     \
    void run_worker(J2Dynamics, SpanPlan&, WorkerHooks&, bool partials_in_lanes);       \
    void run_worker(ZonalDynamics<6>, SpanPlan&, WorkerHooks&, bool partials_in_lanes); \
    void run_worker(ZonalDynamics<8>, SpanPlan&, WorkerHooks&, bool partials_in_lanes); \
    }
KELVANE_WORKERS_OF(span_lanes_avx2)
KELVANE_WORKERS_OF(span_lanes_baseline)
#undef KELVANE_WORKERS_OF

}  // namespace kelvane_core::geqoe
