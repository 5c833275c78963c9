/*
 * Exposes the two state conversions between Cartesian and GEqOE to Python. Each function realigns
 * its input, takes the batch size n from conversion_state_batch and allocates uninitialised
 * results. It then passes raw pointers to one kernel. rv2geqoe returns six length-n arrays, one
 * per element, and geqoe2rv returns two (n, 3) arrays, rv and rpv.
 */
#include <cstddef>
#include <utility>

#include "orbfast/bindings/functions.hpp"
#include "orbfast/bindings/state_batch.hpp"
#include "orbfast/kernels/geqoe2rv.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"

namespace kelvane_core::bindings {

using arrays::aligned_input;
using arrays::result_array;

py::tuple rv2geqoe(InArray y, double J2, double Re, double mu) {
    y = aligned_input(std::move(y));
    const std::size_t n = conversion_state_batch(y);
    const auto len = static_cast<py::ssize_t>(n);
    // The caller gets one array per element, which the kernel fills directly.
    OutArray cols[6] = {result_array({len}), result_array({len}), result_array({len}),
                        result_array({len}), result_array({len}), result_array({len})};
    // The kernel takes an array of six column pointers. cols must stay alive until the tuple below
    // holds them, or these pointers would dangle.
    double* out[6];
    for (int k = 0; k < 6; ++k) {
        out[k] = cols[k].mutable_data();
    }
    geqoe::rv2geqoe_columns_kernel(y.data(), out, n, J2, Re, mu);
    return py::make_tuple(cols[0], cols[1], cols[2], cols[3], cols[4], cols[5]);
}

py::tuple geqoe2rv(InArray y, double J2, double Re, double mu) {
    y = aligned_input(std::move(y));
    const std::size_t n = conversion_state_batch(y);
    const auto len = static_cast<py::ssize_t>(n);
    OutArray rv = result_array({len, 3});
    OutArray rpv = result_array({len, 3});
    geqoe::geqoe2rv_kernel(y.data(), rv.mutable_data(), rpv.mutable_data(), n, J2, Re, mu);
    return py::make_tuple(rv, rpv);
}

}  // namespace kelvane_core::bindings
