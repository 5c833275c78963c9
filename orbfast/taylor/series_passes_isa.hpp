// The passes of the GEqOE series, compiled once per instruction set
// (taylor_series_avx2.cpp, taylor_series_baseline.cpp), each time in its own namespace,
// KELVANE_SERIES_NAMESPACE; taylor_series.cpp runs the best the processor has. The
// partials' packed vectors go through the same IEEE operations either way: the same bits.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "orbfast/taylor/geqoe_recurrences.hpp"
#include "orbfast/taylor/kepler_series.hpp"
#include "orbfast/taylor/series_passes.hpp"

#ifndef KELVANE_SERIES_NAMESPACE
#error "define KELVANE_SERIES_NAMESPACE before including series_passes_isa.hpp"
#endif

namespace kelvane_core::geqoe::KELVANE_SERIES_NAMESPACE {

namespace {

namespace rec = geqoe_recurrences;
using series_passes::kCoefficients;
using series_passes::Partials;
using series_passes::TangentWork;
using series_passes::Work;

// The values are plain arrays of doubles; the tangent recurrences read them as they are.
struct Plain {
    static const double* value(const double* s) { return s; }
    static double inverse(double v) { return v; }
};

// Pass K: coefficient K of sin K and cos K (K >= 1), then of every node, then K + 1 of the
// state; with partials, the same for them.
template <int K>
void value_pass(Work& w, const double* k) {
    if constexpr (K > 0) kepler_series::values<K>(w);
    rec::pass<K, double, kCoefficients>(w, k);
}
template <int K>
void partial_pass(const Work& w, TangentWork& d, const double* k) {
    kepler_series::partials<K>(w, d);
    rec::tangent_pass<K, Plain>(w, d, k);
}

template <std::size_t... K>
constexpr std::array<series_passes::ValuePass, sizeof...(K)> value_passes(
    std::index_sequence<K...>) {
    return {&value_pass<static_cast<int>(K)>...};
}
template <std::size_t... K>
constexpr std::array<series_passes::PartialPass, sizeof...(K)> partial_passes(
    std::index_sequence<K...>) {
    return {&partial_pass<static_cast<int>(K)>...};
}
constexpr auto kValuePasses =
    value_passes(std::make_index_sequence<kMaxTaylorOrder + kTruncationOrders>{});
constexpr auto kPartialPasses = partial_passes(std::make_index_sequence<kMaxTaylorOrder>{});

}  // namespace

const series_passes::Passes kPasses{kValuePasses.data(), kPartialPasses.data()};

}  // namespace kelvane_core::geqoe::KELVANE_SERIES_NAMESPACE
