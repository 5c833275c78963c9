/*
 * Exposes the two 6x6 Jacobians between Cartesian and GEqOE states. Each function realigns its
 * input and gets the row count and data pointer from validate_state_batch, tagged with its own
 * name for errors. It then fills an (n, 6, 6) result with one kernel call.
 */
#include <utility>

#include "orbfast/bindings/functions.hpp"
#include "orbfast/bindings/state_batch.hpp"
#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq.hpp"

namespace kelvane_core::bindings {

using arrays::aligned_input;
using arrays::result_array;

namespace {

// One uninitialised 6x6 block per input state, e.g. n = 4 gives 144 doubles, all for the kernel to
// write.
OutArray jacobian_blocks(std::size_t n) {
    return result_array({static_cast<py::ssize_t>(n), 6, 6});
}

}  // namespace

OutArray get_pEqpY(InArray y, double J2, double Re, double mu) {
    y = aligned_input(std::move(y));
    const auto [n, data] = validate_state_batch(y, "get_pEqpY");
    OutArray jac = jacobian_blocks(n);
    geqoe::get_pEqpY_kernel(data, jac.mutable_data(), n, J2, Re, mu);
    return jac;
}

OutArray get_pYpEq(InArray y, double J2, double Re, double mu) {
    y = aligned_input(std::move(y));
    const auto [n, data] = validate_state_batch(y, "get_pYpEq");
    OutArray jac = jacobian_blocks(n);
    geqoe::get_pYpEq_kernel(data, jac.mutable_data(), n, J2, Re, mu);
    return jac;
}

}  // namespace kelvane_core::bindings
