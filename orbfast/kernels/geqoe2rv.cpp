// STUB: placeholder until the kernel is written.
#include "orbfast/kernels/geqoe2rv.hpp"

#include <stdexcept>

namespace kelvane_core::geqoe {

void geqoe2rv_kernel(const double*, double*, double*, std::size_t, double, double, double) {
    throw std::logic_error("not implemented yet");
}

}  // namespace kelvane_core::geqoe
