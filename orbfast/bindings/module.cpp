// Module definition of orbfast: docstring and the function table, in registration order.
#include <pybind11/pybind11.h>

#include "orbfast/bindings/functions.hpp"
#include "orbfast/bindings/orbit_helpers.hpp"
#include "orbfast/bindings/span_propagation.hpp"
#include "orbfast/bindings/taylor_propagator.hpp"

namespace py = pybind11;
namespace kb = kelvane_core::bindings;

// The module name here must match the built library's file name, or Python's import cannot find
// the init function.
PYBIND11_MODULE(orbfast, m) {
    m.doc() = "C++ accelerated GEqOE conversion and utility functions";
    // The distribution's version, from pyproject.toml through the build.
    m.attr("__version__") = KELVANE_VERSION;

    // tol and max_iter have Python-side defaults of 1e-14 and 1000. The three arrays are required
    // and must hold the same number of elements, whatever their shapes.
    m.def("solve_kep_gen", &kb::solve_kep_gen, py::arg("Lr"), py::arg("p1"), py::arg("p2"),
          py::arg("tol") = 1e-14, py::arg("max_iter") = 1000,
          "Solve the generalised Kepler equation (vectorised Newton-Raphson)");
    // This function, geqoe2rv and the two Jacobians take J2, Re and mu positionally after y with
    // no defaults, so a call such as rv2geqoe(y, *orbfast.EARTH) fills them.
    m.def("rv2geqoe", &kb::rv2geqoe, py::arg("y"), py::arg("J2"), py::arg("Re"), py::arg("mu"),
          "Convert Cartesian states to GEqOE (returns tuple of 6 arrays)");
    m.def("geqoe2rv", &kb::geqoe2rv, py::arg("y"), py::arg("J2"), py::arg("Re"), py::arg("mu"),
          "Convert GEqOE states to Cartesian (returns tuple of (N,3) rv, rpv)");
    m.def("get_pEqpY", &kb::get_pEqpY, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"), "Jacobian d(Eq)/d(Y): Cartesian -> GEqOE (returns (N,6,6))");
    m.def("get_pYpEq", &kb::get_pYpEq, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"), "Jacobian d(Y)/d(Eq): GEqOE -> Cartesian (returns (N,6,6))");
    // order defaults to 1, the only order these docstrings describe as supported.
    m.def("prepare_taylor_coefficients_cpp", &kb::prepare_taylor_coefficients_cpp,
          py::arg("y0"), py::arg("J2"), py::arg("Re"), py::arg("mu"), py::arg("order") = 1,
          "Prepare staged GEqOE Taylor coefficients (C++, order-1 currently)");
    m.def("evaluate_taylor_cpp", &kb::evaluate_taylor_cpp, py::arg("coeffs"), py::arg("dt"),
          "Evaluate staged GEqOE Taylor polynomial (C++, order-1 currently)");
    m.def("prepare_cart_coefficients_cpp", &kb::prepare_cart_coefficients_cpp,
          py::arg("y0_cart"), py::arg("J2"), py::arg("Re"), py::arg("mu"), py::arg("order") = 1,
          "Prepare staged Cartesian Taylor coefficients (C++, order-1 currently)");
    m.def("evaluate_cart_taylor_cpp", &kb::evaluate_cart_taylor_cpp, py::arg("coeffs"),
          py::arg("peq_py_0"), py::arg("tspan"),
          "Evaluate staged Cartesian Taylor propagation (C++, order-1 currently)");

    // The propagator class, the span propagation functions and the orbit helpers are added after
    // the plain functions, each by its own register function.
    kb::register_taylor_propagator(m);
    kb::register_span_propagation(m);
    kb::register_orbit_helpers(m);
}
