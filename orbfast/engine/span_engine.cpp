#include "orbfast/engine/span_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>
#include <vector>

#include "orbfast/engine/span_plan.hpp"
#include "orbfast/kernels/lanes.hpp"

namespace kelvane_core::geqoe {

namespace {

using Clock = std::chrono::steady_clock;

using RunWorker = void (*)(SpanPlan&, WorkerHooks&, bool);

// The worker of `Dynamics` for the best instruction set the processor runs.
template <class Dynamics>
RunWorker worker_of() {
#if defined(KELVANE_AVX2_LANES) && !defined(KELVANE_BASELINE_ISA)
    if (lanes::has_avx2()) {
        return [](SpanPlan& p, WorkerHooks& h, bool partials) {
            span_lanes_avx2::run_worker(Dynamics{}, p, h, partials);
        };
    }
#endif
    return [](SpanPlan& p, WorkerHooks& h, bool partials) {
        span_lanes_baseline::run_worker(Dynamics{}, p, h, partials);
    };
}

// The worker that runs the plan's model.
RunWorker worker_for(EngineModel model) {
    switch (model) {
        case EngineModel::zonal6:
            return worker_of<ZonalDynamics<6>>();
        case EngineModel::zonal8:
            return worker_of<ZonalDynamics<8>>();
        case EngineModel::j2:
            break;
    }
    return worker_of<J2Dynamics>();
}

// The calling thread's share of the bookkeeping: between its own steps, and while it
// waits for the other workers, it reports progress and lets the checkpoint stop the call.
struct Caller {
    SpanPlan* plan;
    const Checkpoint* checkpoint;
    std::vector<std::unique_ptr<WorkerHooks>>* hooks;
    double total;
    Clock::time_point last = Clock::now();
    unsigned ticks = 0;
    bool stopped = false;

    // Whether to go on; asks the checkpoint once kCheckpointSeconds have passed.
    bool poll(bool force) {
        if (plan->stop.load(std::memory_order_relaxed)) {
            return false;
        }
        if (checkpoint == nullptr || checkpoint->call == nullptr) {
            return true;
        }
        // The clock is read every 16th step: a step is 0.1 to 10 microseconds.
        if (!force && (++ticks & 15u) != 0) {
            return true;
        }
        const Clock::time_point now = Clock::now();
        if (!force && std::chrono::duration<double>(now - last).count() < kCheckpointSeconds) {
            return true;
        }
        last = now;
        double done = 0.0;
        for (const auto& h : *hooks) done += h->done.load(std::memory_order_relaxed);
        if (!checkpoint->call(checkpoint->context, std::min(done, total), total)) {
            stopped = true;
            plan->stop.store(true, std::memory_order_relaxed);
            return false;
        }
        return true;
    }
};

bool caller_tick(void* context) { return static_cast<Caller*>(context)->poll(false); }
bool worker_tick(void* context) {
    return !static_cast<SpanPlan*>(context)->stop.load(std::memory_order_relaxed);
}

}  // namespace

int automatic_order(double tol, const ZonalModel& model) {
    // The truncation of a series whose terms fall by e^-2 an order reaches tol relative
    // to the orbit's size after -ln(tol/Re)/2 orders; one more covers the estimate.
    const double relative = tol / std::fabs(model.Re);
    if (!(relative > 0.0) || !(relative < 1.0)) {
        return 2;
    }
    const double orders = std::ceil(-std::log(relative) / 2.0) + 1.0;
    return static_cast<int>(std::clamp(orders, 2.0, static_cast<double>(kMaxSpanOrder)));
}

bool run_span_job(const SpanJob& job, unsigned threads, const Checkpoint* checkpoint) {
    SpanPlan plan;
    plan.job = &job;
    // Outputs in the order each direction reaches them; equal times in index order.
    for (std::size_t k = 0; k < job.M; ++k) {
        plan.outputs[job.t[k] >= 0.0 ? 0 : 1].push_back(k);
    }
    const double* t = job.t;
    std::stable_sort(plan.outputs[0].begin(), plan.outputs[0].end(),
                     [t](std::size_t a, std::size_t b) { return t[a] < t[b]; });
    std::stable_sort(plan.outputs[1].begin(), plan.outputs[1].end(),
                     [t](std::size_t a, std::size_t b) { return t[a] > t[b]; });
    for (int d = 0; d < 2; ++d) {
        if (!plan.outputs[d].empty()) plan.span[d] = std::fabs(t[plan.outputs[d].back()]);
    }
    plan.model = engine_model(job.model);
    fold_model(job.model, plan.constants);
    plan.task_status.assign(2 * job.N, 0);
    plan.task_steps.assign(2 * job.N, 0);
    plan.task_distance.assign(2 * job.N, 0.0);

    std::size_t tasks = 0;
    for (int d = 0; d < 2; ++d) tasks += plan.outputs[d].empty() ? 0 : job.N;
    // Four tasks fill one worker's lanes.
    const std::size_t workers =
        std::max<std::size_t>(1, std::min<std::size_t>(std::max(1u, threads), (tasks + 3) / 4));

    std::vector<std::unique_ptr<WorkerHooks>> hooks;
    for (std::size_t k = 0; k < workers; ++k) hooks.push_back(std::make_unique<WorkerHooks>());
    Caller caller{&plan, checkpoint, &hooks,
                  static_cast<double>(job.N) * (plan.span[0] + plan.span[1])};
    hooks[0]->tick = &caller_tick;
    hooks[0]->context = &caller;

    const RunWorker run = worker_for(plan.model);
    // Two tasks or fewer (one state) leave most of the lanes of states empty: with
    // matrices, their partials fill the lanes instead.
    const bool partials_in_lanes = job.PHI != nullptr && tasks <= 2;
    std::exception_ptr failure;
    std::mutex lock;
    std::condition_variable finished;
    std::size_t running = 0;
    auto work = [&](WorkerHooks& h) {
        try {
            run(plan, h, partials_in_lanes);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(lock);
            if (!failure) failure = std::current_exception();
            plan.stop.store(true);
        }
    };
    std::vector<std::thread> pool;
    for (std::size_t k = 1; k < workers; ++k) {
        hooks[k]->tick = &worker_tick;
        hooks[k]->context = &plan;
        try {
            {
                const std::lock_guard<std::mutex> hold(lock);
                running += 1;
            }
            pool.emplace_back([&, k] {
                work(*hooks[k]);
                const std::lock_guard<std::mutex> hold(lock);
                running -= 1;
                finished.notify_all();
            });
        } catch (const std::system_error&) {
            const std::lock_guard<std::mutex> hold(lock);
            running -= 1;
            break;  // fewer threads than asked: the started ones take the rest
        }
    }
    work(*hooks[0]);
    // The calling thread's own tasks are done: it keeps the checkpoints going while the
    // others finish theirs.
    {
        std::unique_lock<std::mutex> hold(lock);
        while (running > 0) {
            finished.wait_for(hold, std::chrono::duration<double>(kCheckpointSeconds));
            if (running > 0) {
                hold.unlock();
                caller.poll(true);
                hold.lock();
            }
        }
    }
    for (std::thread& th : pool) th.join();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (caller.stopped || plan.stop.load()) {
        return false;
    }

    // Each state's status: the forward task's failure first, then the backward one's; a
    // state without a task (no time to reach) is only checked.
    const std::size_t M = job.M;
    for (std::size_t i = 0; i < job.N; ++i) {
        const std::int8_t forward = plan.task_status[2 * i];
        const std::int8_t backward = plan.task_status[2 * i + 1];
        std::int8_t status = forward != 0 ? forward : backward;
        if (tasks == 0 && !(bound_energy(plan.model, job.Y0 + 6 * i, plan.constants) < 0.0)) {
            status = static_cast<std::int8_t>(SpanStatus::not_bound);
        }
        job.status[i] = status;
        if (job.steps != nullptr) {
            job.steps[i] = plan.task_steps[2 * i] + plan.task_steps[2 * i + 1];
        }
        if (job.distance != nullptr) {
            const double a = plan.task_distance[2 * i];
            const double b = plan.task_distance[2 * i + 1];
            job.distance[i] = status != 0 ? std::nan("") : (a >= b || a != a ? a : b);
        }
        if (status != 0) {
            if (job.Y != nullptr)
                std::fill(job.Y + i * M * 6, job.Y + (i + 1) * M * 6, std::nan(""));
            if (job.PHI != nullptr) {
                std::fill(job.PHI + i * 36 * M, job.PHI + (i + 1) * 36 * M, std::nan(""));
            }
        }
    }
    return true;
}

}  // namespace kelvane_core::geqoe
