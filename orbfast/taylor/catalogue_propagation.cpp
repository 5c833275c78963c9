#include "orbfast/taylor/catalogue_propagation.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace kelvane_core::geqoe {

void propagate_catalogue(const double* Y0, std::size_t N, const double* t, std::size_t M,
                         const SpanSettings& s, double* Y, double* PHI, std::int8_t* status,
                         unsigned threads) {
    // States are handed out one at a time: a state's propagation costs milliseconds, and
    // states of one catalogue can differ by far more than the cost of the handing out.
    std::atomic<std::size_t> next{0};
    std::exception_ptr failure;
    std::mutex failure_lock;
    auto work = [&] {
        try {
            SpanWorkspace w;
            for (std::size_t i = next++; i < N; i = next++) {
                double* phi = PHI == nullptr ? nullptr : PHI + i * 36 * M;
                status[i] = static_cast<std::int8_t>(
                    propagate_span(Y0 + 6 * i, t, M, s, Y + i * M * 6, phi, w));
            }
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure) {
                failure = std::current_exception();
            }
            next = N;  // the others stop at their next state
        }
    };
    const std::size_t workers = std::min<std::size_t>(std::max(1u, threads), N);
    std::vector<std::thread> pool;
    pool.reserve(workers > 0 ? workers - 1 : 0);
    for (std::size_t k = 1; k < workers; ++k) {
        try {
            pool.emplace_back(work);
        } catch (const std::system_error&) {
            break;  // fewer threads than asked: the started ones take the rest
        }
    }
    if (workers > 0) {
        work();  // the calling thread is a worker too
    }
    for (std::thread& th : pool) {
        th.join();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

}  // namespace kelvane_core::geqoe
