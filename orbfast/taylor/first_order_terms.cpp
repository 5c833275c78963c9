// STUB: placeholder until the kernel is written.
#include "orbfast/taylor/first_order_terms.hpp"

#include <stdexcept>

namespace kelvane_core::geqoe {

void compute_first_order_terms(const double*, const PreparedTaylorCoefficients&, FirstOrderTerms&) {
    throw std::logic_error("not implemented yet");
}

}  // namespace kelvane_core::geqoe
