// The force models the propagation engine runs, and which recurrences run a model.
//
// Each is a set of generated recurrences (j2_recurrences.hpp, zonalD_recurrences.hpp in
// the build directory) with the run-time dynamics of the same model (its acceleration and
// potential, for the first tangent and the energy kept by each step). The worker
// (span_lanes.hpp) is a template on them and is compiled once per model and instruction
// set (lanes/).
//
// A model whose coefficients above J2 are all zero is the J2 model and runs its
// recurrences: its results are the J2 engine's bits. A zonal model of degree n runs the
// recurrences of degree 6 (n <= 6) or 8, with zero constants above n: their terms add
// exact zeros, so the bits do not depend on which, only the cost does. (Each degree
// built costs about a minute of compilation; degree 6 is the Earth model's.)
#pragma once

#include <algorithm>

#include "orbfast/engine/j2_model.hpp"
#include "orbfast/engine/j2_recurrences.hpp"
#include "orbfast/engine/zonal6_recurrences.hpp"
#include "orbfast/engine/zonal8_recurrences.hpp"
#include "orbfast/engine/zonal_model.hpp"

namespace kelvane_core::geqoe {

// What the worker takes from a set of generated recurrences.
#define KELVANE_ENGINE_RECURRENCES(ns)                                                  \
    static constexpr int kFolded = ns::kFolded;                                         \
    template <class V, int S>                                                           \
    using Work = ns::Work<V, S>;                                                        \
    template <class T, int S>                                                           \
    using TangentWork = ns::TangentWork<T, S>;                                          \
    static constexpr int tangent_of_acceleration(int i) {                               \
        return ns::kAccelerationTangent[i];                                             \
    }                                                                                   \
    template <int K, class V, int S>                                                    \
    KELVANE_ALWAYS_INLINE static void pass(Work<V, S>& w, const double* k) {            \
        ns::pass<K, V, S>(w, k);                                                        \
    }                                                                                   \
    template <int K, class M, class W, class D>                                         \
    KELVANE_ALWAYS_INLINE static void tangent_pass(const W& w, D& d, const double* k) { \
        ns::tangent_pass<K, M>(w, d, k);                                                \
    }

// The J2 model (j2_model.hpp).
struct J2Dynamics {
    KELVANE_ENGINE_RECURRENCES(j2_recurrences)

    // k[kFolded]: the model's constants, then those the recurrences fold from them.
    static void constants(const ZonalModel& m, double* k) {
        double c[kJ2Constants];
        j2_constants(J2Model{m.J[2], m.Re, m.mu}, c);
        j2_recurrences::fold_constants(c, k);
    }
    static void acceleration(const double* r, const double* k, double* a) {
        j2_acceleration(r[0], r[1], r[2], k, a[0], a[1], a[2]);
    }
    static double potential(const double* r, const double* k) {
        return j2_potential(r[0], r[1], r[2], k);
    }
};

// The zonal model to degree Degree (zonal_model.hpp).
template <int Degree>
struct ZonalDynamics;

#define KELVANE_ZONAL_DYNAMICS(D)                                               \
    template <>                                                                 \
    struct ZonalDynamics<D> {                                                   \
        KELVANE_ENGINE_RECURRENCES(zonal##D##_recurrences)                      \
        static void constants(const ZonalModel& m, double* k) {                 \
            double c[kZonalConstants];                                          \
            zonal_constants(m, c);                                              \
            zonal##D##_recurrences::fold_constants(c, k);                       \
        }                                                                       \
        static void acceleration(const double* r, const double* k, double* a) { \
            zonal_acceleration<D>(r[0], r[1], r[2], k, a[0], a[1], a[2]);       \
        }                                                                       \
        static double potential(const double* r, const double* k) {             \
            return zonal_potential<D>(r[0], r[1], r[2], k);                     \
        }                                                                       \
    };
KELVANE_ZONAL_DYNAMICS(6)
KELVANE_ZONAL_DYNAMICS(8)
#undef KELVANE_ZONAL_DYNAMICS

// The models the engine is built for, as the worker's dispatch names them.
enum class EngineModel { j2, zonal6, zonal8 };

// model_degree - the degree of the model's highest non-zero coefficient (2 for J2 alone,
// and for a model whose other coefficients are all zero).
inline int model_degree(const ZonalModel& m) {
    int n = 2;
    for (int d = 3; d <= m.nmax && d <= kZonalMaxDegree; ++d) {
        if (m.J[d] != 0.0) n = d;
    }
    return n;
}

// engine_model - the recurrences that run the model.
inline EngineModel engine_model(const ZonalModel& m) {
    const int n = model_degree(m);
    return n == 2 ? EngineModel::j2 : n <= 6 ? EngineModel::zonal6 : EngineModel::zonal8;
}

// The most folded constants of any model: the size of the plan's array.
inline constexpr int kMostFolded =
    std::max({J2Dynamics::kFolded, ZonalDynamics<6>::kFolded, ZonalDynamics<8>::kFolded});

// fold_model - k[kMostFolded] for the recurrences engine_model(m) picks.
inline void fold_model(const ZonalModel& m, double* k) {
    switch (engine_model(m)) {
        case EngineModel::j2:
            J2Dynamics::constants(m, k);
            break;
        case EngineModel::zonal6:
            ZonalDynamics<6>::constants(m, k);
            break;
        case EngineModel::zonal8:
            ZonalDynamics<8>::constants(m, k);
            break;
    }
}

// model_potential - the potential energy per unit mass at r[3] of the recurrences
// engine_model(m) picks, with their folded constants k.
inline double model_potential(EngineModel model, const double* r, const double* k) {
    switch (model) {
        case EngineModel::j2:
            return J2Dynamics::potential(r, k);
        case EngineModel::zonal6:
            return ZonalDynamics<6>::potential(r, k);
        case EngineModel::zonal8:
            return ZonalDynamics<8>::potential(r, k);
    }
    return 0.0;
}

}  // namespace kelvane_core::geqoe
