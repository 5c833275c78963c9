// STUB: placeholder until the kernel is written.
#include "orbfast/kernels/get_pEqpY.hpp"

#include <stdexcept>

namespace kelvane_core::geqoe {

void get_pEqpY_kernel(const double*, double*, std::size_t, double, double, double) {
    throw std::logic_error("not implemented yet");
}

}  // namespace kelvane_core::geqoe
