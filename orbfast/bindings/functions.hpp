// The Python-facing functions of orbfast, one per registered name. Each is a thin
// wrapper: views of the arguments, shape and handle checks, result arrays, one kernel
// call (or a fixed chain of them), return.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "common/numpy_arrays.hpp"

namespace kelvane_core::bindings {

namespace py = pybind11;

// Array argument and result types shared with derivfast: every array argument arrives as
// a C-contiguous float64 array, every array result is created uninitialised.
using arrays::InArray;
using arrays::OutArray;

OutArray solve_kep_gen(InArray Lr, InArray p1, InArray p2, double tol, int max_iter);

py::tuple rv2geqoe(InArray y, double J2, double Re, double mu);
py::tuple geqoe2rv(InArray y, double J2, double Re, double mu);

OutArray get_pEqpY(InArray y, double J2, double Re, double mu);
OutArray get_pYpEq(InArray y, double J2, double Re, double mu);

py::capsule prepare_taylor_coefficients_cpp(InArray y0, double J2, double Re, double mu,
                                            int order);
py::tuple evaluate_taylor_cpp(py::object coeffs, InArray dt);
py::tuple prepare_cart_coefficients_cpp(InArray y0_cart, double J2, double Re, double mu,
                                        int order);
py::tuple evaluate_cart_taylor_cpp(py::object coeffs, InArray peq_py_0, InArray tspan);

}  // namespace kelvane_core::bindings
