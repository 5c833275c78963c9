// Propagation of many states over one time grid, spread over worker threads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orbfast/taylor/span_propagation.hpp"

namespace kelvane_core::geqoe {

// propagate_catalogue - propagate_span() for each of the N states Y0[N*6] over the times
// t[M]: states Y[N*M*6] (state i's rows at Y + i*M*6), matrices PHI[N*36*M] when not
// null (state i's at PHI + i*36*M, the layout of propagate_span()), and status[N].
//
// Given:  threads  worker threads, >= 1; never more than N are started
//
// Notes:
//  1. Each state is propagated alone, exactly as propagate_span() would, so the results
//     are the same bits for any number of threads and any split of the catalogue.
//  2. A state that cannot be propagated gets NaN rows and its status; the others are
//     unaffected. Only an error of the machine itself (memory) is thrown, after every
//     worker has stopped.
//  3. Memory beyond the results: one SpanWorkspace per worker, of the size of one grid.
void propagate_catalogue(const double* Y0, std::size_t N, const double* t, std::size_t M,
                         const SpanSettings& s, double* Y, double* PHI, std::int8_t* status,
                         unsigned threads);

}  // namespace kelvane_core::geqoe
