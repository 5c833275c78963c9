// STUB: placeholder until the kernel is written.
#include "orbfast/kernels/rv2geqoe.hpp"

#include <stdexcept>

namespace kelvane_core::geqoe {

void rv2geqoe_kernel(const double*, double*, std::size_t, double, double, double) {
    throw std::logic_error("not implemented yet");
}

}  // namespace kelvane_core::geqoe
