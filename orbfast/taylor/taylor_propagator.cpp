#include "orbfast/taylor/taylor_propagator.hpp"

#include <cmath>

#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/cartesian_propagation.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<const TaylorPropagatorRecord> make_taylor_propagator(const double* y,
                                                                     bool cartesian, int order,
                                                                     double J2, double Re,
                                                                     double mu) {
    auto record = std::make_shared<TaylorPropagatorRecord>();
    record->J2 = J2;
    record->Re = Re;
    record->mu = mu;
    record->from_cartesian = cartesian;
    for (int e = 0; e < 6; ++e) {
        record->initial[e] = y[e];
    }
    double eq0[6];
    if (cartesian) {
        rv2geqoe_kernel(y, eq0, 1, J2, Re, mu);
        get_pEqpY_kernel(y, record->peq_py_0, 1, J2, Re, mu);
    } else {
        for (int e = 0; e < 6; ++e) {
            eq0[e] = y[e];
        }
        for (double& p : record->peq_py_0) {
            p = 0.0;
        }
    }
    taylor_series(eq0, order, J2, Re, mu, record->series);
    return record;
}

void propagate_geqoe(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                     double* states, double* stm) {
    TaylorEvaluation(record.series.view()).evaluate(dt, M, states, stm);
}

void propagate_cartesian(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                         double* states, double* stm) {
    cartesian_chain(TaylorEvaluation(record.series.view()), record.J2, record.Re, record.mu,
                    record.from_cartesian ? record.peq_py_0 : nullptr, dt, M, states, stm);
}

void truncation_error(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                      double* err) {
    // Placeholder, refined below.
    (void)record;
    for (std::size_t k = 0; k < M; ++k) {
        err[k] = dt[k] * 0.0;
    }
}

void physical_coefficients(const TaylorPropagatorRecord& record, double* c) {
    const TaylorSeries& s = record.series;
    const int n = s.order;
    const int width = n + 1;
    for (int e = 0; e < 6; ++e) {
        c[e * width] = e == 0 ? s.y0[0] / s.T : s.y0[e];
        for (int k = 1; k <= n; ++k) {
            c[e * width + k] = e == 0 ? 0.0 : s.value[(k - 1) * 6 + e] / std::pow(s.T, k);
        }
    }
}

}  // namespace kelvane_core::geqoe
