/*
 * Builds the shared record for one initial GEqOE state: it checks the order, stores the model
 * parameters and the time unit T, then fills the first-order terms, which coefficient_view later
 * hands to the evaluation.
 */
#include "orbfast/taylor/prepare_taylor_coefficients.hpp"

#include <stdexcept>

#include "orbfast/kernels/normalised_units.hpp"
#include "orbfast/taylor/first_order_terms.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<PreparedTaylorCoefficients> prepare_taylor_coefficients(const double* y,
                                                                        int order, double J2,
                                                                        double Re, double mu) {
    if (order < 1 || order > 4) {
        throw std::runtime_error("Taylor order must be in [1, 4].");
    }
    // Orders 2..4 pass the range check above but are refused here, so past this point the order is
    // always 1.
    if (order != 1) {
        throw std::runtime_error("C++ staged propagator currently supports order=1 only.");
    }
    // One allocation for the record and its control block.
    auto record = std::make_shared<PreparedTaylorCoefficients>();
    record->J2 = J2;
    record->Re = Re;
    record->mu = mu;
    // Stored so that coefficient_view can pass T to the evaluation without recomputing it.
    record->time_unit = time_unit(Re, mu);
    record->order = 1;
    // If this throws, the shared_ptr frees the half-built record and no handle escapes.
    compute_first_order_terms(y, J2, Re, mu, record->first_order);
    return record;
}

}  // namespace kelvane_core::geqoe
