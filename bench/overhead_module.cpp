// Call-overhead floor for the benchmark suite: functions that take exactly the argument
// types of the orbfast and derivfast functions (same casters, names and defaults) and do
// nothing. Built only for benchmarking, never installed.
//
// The `build_*` functions also create the same result objects as the real functions
// without computing anything, to show how a single call divides between argument
// conversion and result construction.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using OutArray = py::array_t<double, py::array::forcecast>;

void arrays3_double_int(InArray, InArray, InArray, double, int) {}
void array_3double(InArray, double, double, double) {}
void array_3double_int(InArray, double, double, double, int) {}
void object_array(py::object, InArray) {}
void object_array_array(py::object, InArray, InArray) {}
void array_bool(InArray, bool) {}
void array_array_bool(InArray, InArray, bool) {}

py::tuple build_tuple6(InArray y, double, double, double) {
    const py::ssize_t n = y.ndim() == 1 ? 1 : y.shape(0);
    OutArray c[6] = {OutArray(n), OutArray(n), OutArray(n),
                     OutArray(n), OutArray(n), OutArray(n)};
    return py::make_tuple(c[0], c[1], c[2], c[3], c[4], c[5]);
}

OutArray build_blocks(InArray y, double, double, double) {
    const py::ssize_t n = y.ndim() == 1 ? 1 : y.shape(0);
    return OutArray({n, py::ssize_t{6}, py::ssize_t{6}});
}

py::tuple build_rows2(InArray y, double, double, double) {
    const py::ssize_t n = y.ndim() == 1 ? 1 : y.shape(0);
    return py::make_tuple(OutArray({n, py::ssize_t{3}}), OutArray({n, py::ssize_t{3}}));
}

}  // namespace

PYBIND11_MODULE(kelvane_overhead, m) {
    m.doc() = "Do-nothing functions with the argument types of orbfast and derivfast";
    m.def("solve_kep_gen", &arrays3_double_int, py::arg("Lr"), py::arg("p1"), py::arg("p2"),
          py::arg("tol") = 1e-14, py::arg("max_iter") = 1000);
    m.def("state_batch", &array_3double, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"));
    m.def("prepare", &array_3double_int, py::arg("y0"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"), py::arg("order") = 1);
    m.def("evaluate_taylor", &object_array, py::arg("coeffs"), py::arg("dt"));
    m.def("evaluate_cart_taylor", &object_array_array, py::arg("coeffs"),
          py::arg("peq_py_0"), py::arg("tspan"));
    m.def("series", &array_bool, py::arg("a_vector"), py::arg("do_one") = false);
    m.def("series_partial", &array_array_bool, py::arg("a_vector"), py::arg("a_d_vector"),
          py::arg("do_one") = false);
    m.def("build_tuple6", &build_tuple6, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"));
    m.def("build_blocks", &build_blocks, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"));
    m.def("build_rows2", &build_rows2, py::arg("y"), py::arg("J2"), py::arg("Re"),
          py::arg("mu"));
}
