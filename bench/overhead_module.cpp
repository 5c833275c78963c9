// Call-overhead floor for the benchmark suite: functions that take exactly the argument
// types of the orbfast and derivfast functions (same casters, names and defaults) and do
// nothing. Built only for benchmarking, never installed.
//
// Each `*_results` twin also makes the result objects of its function (the same arrays,
// made the same way, the same tuple or capsule) without computing anything: the floor of
// a single call once its results have to exist.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>

#include "common/numpy_arrays.hpp"

namespace py = pybind11;

namespace {

using kelvane_core::arrays::InArray;
using kelvane_core::arrays::OutArray;
using kelvane_core::arrays::result_array;

// One row for any 1-D input, such as a single (6,) state; otherwise the first extent, so y of
// shape (10, 6) gives 10.
py::ssize_t batch(const InArray& y) { return y.ndim() == 1 ? 1 : y.shape(0); }

// Empty bodies: the measured cost is pybind11's argument conversion (for InArray, NumPy's cast to
// C-contiguous float64), the call itself and returning None.
void arrays3_double_int(InArray, InArray, InArray, double, int) {}
void array_3double(InArray, double, double, double) {}
void array_3double_int(InArray, double, double, double, int) {}
void object_array(py::object, InArray) {}
void object_array_array(py::object, InArray, InArray) {}
void array_bool(InArray, bool) {}
void array_array_bool(InArray, InArray, bool) {}

// Only the 1-D result of Lr.size() elements is made, so Lr of shape (3, 4) gives 12 entries; the
// other arguments are converted and ignored.
OutArray kepler_results(InArray Lr, InArray, InArray, double, int) {
    return result_array({Lr.size()});
}

// Six separate arrays of n elements packed into one 6-tuple; y of shape (10, 6) gives six arrays
// of 10.
py::tuple rv2geqoe_results(InArray y, double, double, double) {
    const py::ssize_t n = batch(y);
    OutArray c[6] = {result_array({n}), result_array({n}), result_array({n}),
                     result_array({n}), result_array({n}), result_array({n})};
    return py::make_tuple(c[0], c[1], c[2], c[3], c[4], c[5]);
}

// Two (n, 3) arrays in one tuple, so one (6,) state gives two (1, 3) arrays.
py::tuple geqoe2rv_results(InArray y, double, double, double) {
    const py::ssize_t n = batch(y);
    return py::make_tuple(result_array({n, 3}), result_array({n, 3}));
}

// Shared by get_pEqpY and get_pYpEq: one (n, 6, 6) array, so 10 states give 360 uninitialised
// doubles.
OutArray jacobian_results(InArray y, double, double, double) {
    return result_array({batch(y), 6, 6});
}

// Capsule destructor: deletes the heap shared_ptr the capsule points at, which releases its share
// of the double.
void release_holder(void* p) { delete static_cast<std::shared_ptr<double>*>(p); }

// The unique_ptr owns the holder until the capsule exists, so a throwing capsule constructor frees
// it; after release() the capsule's destructor, release_holder, is the only owner.
py::capsule handle() {
    std::unique_ptr<std::shared_ptr<double>> holder(
        new std::shared_ptr<double>(std::make_shared<double>(0.0)));
    py::capsule c(holder.get(), "PreparedTaylorCoefficients", &release_holder);
    // Must follow a successful construction: releasing earlier would leak the holder if the
    // capsule throws, and not releasing would free memory the capsule still points at.
    holder.release();
    return c;
}

py::capsule prepare_results(InArray, double, double, double, int) { return handle(); }

py::tuple prepare_cart_results(InArray, double, double, double, int) {
    return py::make_tuple(handle(), result_array({6, 6}));
}

// m is dt's first extent; dt of 100 offsets gives (100, 6), (6, 6, 100) and (6, 1) arrays, that is
// 600, 3600 and 6 elements.
py::tuple evaluate_taylor_results(py::object, InArray dt) {
    const py::ssize_t m = dt.shape(0);
    return py::make_tuple(result_array({m, 6}), result_array({6, 6, m}), result_array({6, 1}));
}

// Two results only: (m, 6) and (6, 6, m), with m taken from tspan and coefficients and peq_py_0
// unread.
py::tuple evaluate_cart_taylor_results(py::object, InArray, InArray tspan) {
    const py::ssize_t m = tspan.shape(0);
    return py::make_tuple(result_array({m, 6}), result_array({6, 6, m}));
}

// do_one gives a Python float, otherwise a 1-D array of a.size() elements.
py::object series_results(InArray a, bool do_one) {
    if (do_one) {
        return py::float_(0.0);
    }
    return result_array({a.size()});
}

// The second array is converted but unread; the result depends on a and do_one alone.
py::object series_partial_results(InArray a, InArray, bool do_one) {
    return series_results(a, do_one);
}

}  // namespace

// Each KELVANE_PAIR registers NAME with the do-nothing function and NAME_results with its twin
// under one argument list, so both accept the same keywords and defaults.
PYBIND11_MODULE(kelvane_overhead, m) {
    m.doc() = "Do-nothing functions with the argument types of orbfast and derivfast";
#define KELVANE_PAIR(NAME, NOTHING, RESULTS, ...) \
    m.def(NAME, &NOTHING, __VA_ARGS__);           \
    m.def(NAME "_results", &RESULTS, __VA_ARGS__);
    // tol and max_iter defaults apply to both registrations, so calls that omit them convert the
    // same values.
    KELVANE_PAIR("solve_kep_gen", arrays3_double_int, kepler_results, py::arg("Lr"),
                 py::arg("p1"), py::arg("p2"), py::arg("tol") = 1e-14,
                 py::arg("max_iter") = 1000)
    KELVANE_PAIR("rv2geqoe", array_3double, rv2geqoe_results, py::arg("y"), py::arg("J2"),
                 py::arg("Re"), py::arg("mu"))
    KELVANE_PAIR("geqoe2rv", array_3double, geqoe2rv_results, py::arg("y"), py::arg("J2"),
                 py::arg("Re"), py::arg("mu"))
    KELVANE_PAIR("get_pEqpY", array_3double, jacobian_results, py::arg("y"), py::arg("J2"),
                 py::arg("Re"), py::arg("mu"))
    KELVANE_PAIR("get_pYpEq", array_3double, jacobian_results, py::arg("y"), py::arg("J2"),
                 py::arg("Re"), py::arg("mu"))
    KELVANE_PAIR("prepare_taylor_coefficients_cpp", array_3double_int, prepare_results,
                 py::arg("y0"), py::arg("J2"), py::arg("Re"), py::arg("mu"),
                 py::arg("order") = 1)
    KELVANE_PAIR("prepare_cart_coefficients_cpp", array_3double_int, prepare_cart_results,
                 py::arg("y0_cart"), py::arg("J2"), py::arg("Re"), py::arg("mu"),
                 py::arg("order") = 1)
    KELVANE_PAIR("evaluate_taylor_cpp", object_array, evaluate_taylor_results,
                 py::arg("coeffs"), py::arg("dt"))
    KELVANE_PAIR("evaluate_cart_taylor_cpp", object_array_array, evaluate_cart_taylor_results,
                 py::arg("coeffs"), py::arg("peq_py_0"), py::arg("tspan"))
    KELVANE_PAIR("derivatives_of_inverse", array_bool, series_results, py::arg("a_vector"),
                 py::arg("do_one") = false)
    KELVANE_PAIR("derivatives_of_product", array_bool, series_results, py::arg("a_vector"),
                 py::arg("do_one") = false)
    KELVANE_PAIR("derivatives_of_inverse_wrt_param", array_array_bool, series_partial_results,
                 py::arg("a_vector"), py::arg("a_d_vector"), py::arg("do_one") = false)
    KELVANE_PAIR("derivatives_of_product_wrt_param", array_array_bool, series_partial_results,
                 py::arg("a_vector"), py::arg("a_d_vector"), py::arg("do_one") = false)
#undef KELVANE_PAIR
}
