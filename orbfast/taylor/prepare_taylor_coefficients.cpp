#include "orbfast/taylor/prepare_taylor_coefficients.hpp"

#include <cmath>
#include <stdexcept>

#include "orbfast/taylor/first_order_terms.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<PreparedTaylorCoefficients> prepare_taylor_coefficients(const double* y,
                                                                        int order, double J2,
                                                                        double Re, double mu) {
    if (order < 1 || order > 4) {
        throw std::runtime_error("Taylor order must be in [1, 4].");
    }
    if (order != 1) {
        throw std::runtime_error("C++ staged propagator currently supports order=1 only.");
    }
    // One allocation for the record and its control block; value-initialised, so the
    // unused higher-order columns of the table are 0.0.
    auto record = std::make_shared<PreparedTaylorCoefficients>();
    record->J2 = J2;
    record->Re = Re;
    record->mu = mu;
    record->length_unit = Re;
    record->time_unit = std::sqrt(((Re * Re) * Re) / mu);
    record->mu_norm = 1.0;
    record->j2_half = J2 * 0.5;
    record->order = 1;
    for (int e = 0; e < 6; ++e) {
        record->y0[e] = y[e];
    }
    compute_first_order_terms(record->y0, *record, record->first_order);
    for (int e = 0; e < 6; ++e) {
        record->taylor_table[e][0] = record->first_order.rates_full[e];
    }
    return record;
}

}  // namespace kelvane_core::geqoe
