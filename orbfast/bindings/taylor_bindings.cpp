/*
 * Exposes the Taylor kernels to Python in pairs: each prepare function builds a coefficient record
 * from one state and wraps it in a capsule, and the matching evaluate function takes that capsule
 * back and fills new result arrays from the record. Every input array goes through aligned_input
 * before its shape is checked, and a wrong shape raises std::runtime_error. The Cartesian pair
 * also deals in a 6 × 6 matrix: its prepare function returns one beside the handle, and its
 * evaluation takes one as peq_py_0.
 */
#include <stdexcept>
#include <utility>

#include "orbfast/bindings/coefficient_handle.hpp"
#include "orbfast/bindings/functions.hpp"
#include "orbfast/taylor/cartesian_propagation.hpp"
#include "orbfast/taylor/evaluate_taylor.hpp"
#include "orbfast/taylor/prepare_taylor_coefficients.hpp"

namespace kelvane_core::bindings {

using arrays::aligned_input;
using arrays::result_array;

namespace {

// Only the 1-D form counts: a (1, 6) array is refused, unlike under the state-batch rule.
bool is_single_state(const InArray& a) { return a.ndim() == 1 && a.shape(0) == 6; }

}  // namespace

py::capsule prepare_taylor_coefficients_cpp(InArray y0, double J2, double Re, double mu,
                                            int order) {
    // The check and the kernel both use the array aligned_input returned, not the one passed in.
    y0 = aligned_input(std::move(y0));
    if (!is_single_state(y0)) {
        throw std::runtime_error("y0 must be a 1-D 6-element GEqOE state vector.");
    }
    return make_coefficient_handle(
        geqoe::prepare_taylor_coefficients(y0.data(), order, J2, Re, mu));
}

py::tuple evaluate_taylor_cpp(py::object coeffs, InArray dt) {
    // The handle is checked before anything else; `record` keeps the record alive for
    // the whole call even if the capsule goes away meanwhile.
    const RecordPtr record = coefficients_from_handle(coeffs);
    // An empty dt passes, giving M = 0 and result arrays with a zero-length axis.
    dt = aligned_input(std::move(dt));
    if (dt.ndim() != 1) {
        throw std::runtime_error("dt must be a 1-D array.");
    }
    const auto M = dt.shape(0);
    OutArray states = result_array({M, 6});
    OutArray stm = result_array({6, 6, M});
    // One column per unit of the record's order: order 8 gives a (6, 8) array.
    OutArray coeff = result_array({6, static_cast<py::ssize_t>(record->order)});
    geqoe::evaluate_taylor(*record, dt.data(), static_cast<std::size_t>(M),
                           states.mutable_data(), stm.mutable_data(), coeff.mutable_data());
    return py::make_tuple(states, stm, coeff);
}

py::tuple prepare_cart_coefficients_cpp(InArray y0_cart, double J2, double Re, double mu,
                                        int order) {
    y0_cart = aligned_input(std::move(y0_cart));
    if (!is_single_state(y0_cart)) {
        throw std::runtime_error("y0_cart must be a 1-D 6-element Cartesian state vector.");
    }
    // P is allocated first so that prepare_cart_coefficients can write it through its data
    // pointer; it is returned as filled.
    OutArray P = result_array({6, 6});
    RecordPtr record =
        geqoe::prepare_cart_coefficients(y0_cart.data(), order, J2, Re, mu, P.mutable_data());
    py::capsule handle = make_coefficient_handle(std::move(record));
    return py::make_tuple(handle, P);
}

py::tuple evaluate_cart_taylor_cpp(py::object coeffs, InArray peq_py_0, InArray tspan) {
    const RecordPtr record = coefficients_from_handle(coeffs);
    peq_py_0 = aligned_input(std::move(peq_py_0));
    tspan = aligned_input(std::move(tspan));
    if (peq_py_0.ndim() != 2 || peq_py_0.shape(0) != 6 || peq_py_0.shape(1) != 6) {
        throw std::runtime_error("peq_py_0 must be shape (6, 6).");
    }
    if (tspan.ndim() != 1) {
        throw std::runtime_error("tspan must be a 1-D array.");
    }
    const auto M = tspan.shape(0);
    // Same layout as evaluate_taylor_cpp: one state row per time in tspan, and the times last in
    // the matrices.
    OutArray states = result_array({M, 6});
    OutArray stm = result_array({6, 6, M});
    geqoe::evaluate_cart_taylor(*record, peq_py_0.data(), tspan.data(),
                                static_cast<std::size_t>(M), states.mutable_data(),
                                stm.mutable_data());
    return py::make_tuple(states, stm);
}

}  // namespace kelvane_core::bindings
