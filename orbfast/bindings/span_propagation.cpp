// orbfast.propagate and orbfast.propagate_many: propagation over any span by re-anchored
// expansions, for one state and for a catalogue.
//
// Like TaylorPropagator, both check their own arguments (each error names its argument)
// and release the interpreter lock while they compute: they read only arrays they hold
// references to and write only the results they made.
#include "orbfast/bindings/span_propagation.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif

#include "common/numpy_arrays.hpp"
#include "orbfast/bindings/arguments.hpp"
#include "orbfast/taylor/catalogue_propagation.hpp"
#include "orbfast/taylor/span_propagation.hpp"

namespace kelvane_core::bindings {

namespace {

namespace py = pybind11;
using arguments::order_argument;
using arguments::real_argument;
using arguments::shape_text;
using arguments::type_name;
using arrays::InArray;
using arrays::OutArray;
using arrays::result_array;
using geqoe::SpanSettings;
using geqoe::SpanStatus;

double tol_argument(const py::object& obj) {
    const double tol = real_argument(obj, "tol");
    if (!(tol > 0.0) || !std::isfinite(tol)) {
        throw py::value_error("tol must be a positive finite length, got " +
                              std::string(py::repr(py::float_(tol))));
    }
    return tol;
}

SpanSettings settings(const py::object& J2, const py::object& Re, const py::object& mu,
                      const py::object& order, const py::object& tol) {
    SpanSettings s{};
    s.J2 = real_argument(J2, "J2");
    s.Re = real_argument(Re, "Re");
    s.mu = real_argument(mu, "mu");
    s.order = order_argument(order);
    s.tol = tol_argument(tol);
    return s;
}

// The cores this process may run on. A process pinned to a few cores (taskset, a batch
// scheduler, a container's cpuset) would otherwise start a worker for every core of the
// machine and time-slice them on the few it has. The same count as Python's
// os.process_cpu_count(); where the affinity is unknown, the machine's cores.
unsigned usable_cores() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned threads_argument(const py::object& obj) {
    if (obj.is_none()) {
        return usable_cores();
    }
    if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) {
        throw py::type_error("threads must be an integer or None, got " + type_name(obj));
    }
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) {
        throw py::error_already_set();
    }
    int overflow = 0;
    const long long k = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || k < 1 || k > 4096) {
        throw py::value_error("threads must be between 1 and 4096, got " +
                              std::string(py::str(value)));
    }
    return static_cast<unsigned>(k);
}

py::tuple propagate(const py::object& y0_cart, const py::object& t, const py::object& J2,
                    const py::object& Re, const py::object& mu, const py::object& order,
                    const py::object& tol) {
    const InArray y0 = arguments::state_argument(y0_cart, "y0_cart");
    const InArray times = arguments::times_argument(t, "t", true);
    const SpanSettings s = settings(J2, Re, mu, order, tol);
    const py::ssize_t M = times.shape(0);
    OutArray states = result_array({M, 6});
    OutArray stm = result_array({6, 6, M});
    const double* in_y0 = y0.data();
    const double* in_t = times.data();
    double* out_states = states.mutable_data();
    double* out_stm = stm.mutable_data();
    SpanStatus status;
    {
        py::gil_scoped_release release;
        geqoe::SpanWorkspace w;
        status = geqoe::propagate_span(in_y0, in_t, static_cast<std::size_t>(M), s, out_states,
                                       out_stm, w);
    }
    switch (status) {
        case SpanStatus::ok:
            break;
        case SpanStatus::not_bound:
            throw py::value_error(
                "y0_cart is not the state of a bound orbit: its GEqOE elements are not finite");
        case SpanStatus::kepler:
            throw std::runtime_error(
                "propagation failed: the generalised Kepler equation of a propagated state "
                "has no solution");
        case SpanStatus::too_long:
            throw std::runtime_error(
                "propagation stopped: the span needs more than " +
                std::to_string(geqoe::kMaxSpanSteps) +
                " steps at this order and tol (a larger order or tol takes longer steps)");
        case SpanStatus::no_step:
            throw std::runtime_error(
                "propagation failed: no step meets tol=" + std::string(py::repr(tol)) +
                " (the propagated elements left the elliptic domain, or tol is below what "
                "double precision resolves for this orbit)");
    }
    return py::make_tuple(states, stm);
}

py::object propagate_many(const py::object& Y0_cart, const py::object& t, const py::object& J2,
                          const py::object& Re, const py::object& mu, const py::object& order,
                          const py::object& tol, const py::object& transition,
                          const py::object& threads, const py::object& return_status) {
    const InArray Y0 = arguments::float_array(Y0_cart, "Y0_cart");
    if (Y0.ndim() != 2 || Y0.shape(1) != 6) {
        throw py::value_error("Y0_cart must be states of shape (N, 6), got shape " +
                              shape_text(Y0));
    }
    const InArray times = arguments::times_argument(t, "t", true);
    const SpanSettings s = settings(J2, Re, mu, order, tol);
    const bool with_stm = py::bool_(transition);
    const unsigned workers = threads_argument(threads);
    const bool with_status = py::bool_(return_status);

    const py::ssize_t N = Y0.shape(0);
    const py::ssize_t M = times.shape(0);
    OutArray Y = result_array({N, M, 6});
    OutArray PHI = with_stm ? result_array({N, 6, 6, M}) : result_array({0});
    py::array_t<std::int8_t> status(N);
    const double* in_Y0 = Y0.data();
    const double* in_t = times.data();
    double* out_Y = Y.mutable_data();
    double* out_PHI = with_stm ? PHI.mutable_data() : nullptr;
    std::int8_t* out_status = status.mutable_data();
    {
        py::gil_scoped_release release;
        geqoe::propagate_catalogue(in_Y0, static_cast<std::size_t>(N), in_t,
                                   static_cast<std::size_t>(M), s, out_Y, out_PHI, out_status,
                                   workers);
    }

    if (!with_status) {
        py::ssize_t failed = 0;
        py::ssize_t first = -1;
        for (py::ssize_t i = 0; i < N; ++i) {
            if (out_status[i] != 0) {
                failed += 1;
                first = first < 0 ? i : first;
            }
        }
        if (failed > 0) {
            const std::string text =
                std::to_string(failed) + " of " + std::to_string(N) +
                " states could not be propagated (the first is row " + std::to_string(first) +
                "); their rows are NaN. Pass return_status=True for the status of each state.";
            if (PyErr_WarnEx(PyExc_RuntimeWarning, text.c_str(), 1) != 0) {
                throw py::error_already_set();
            }
        }
    }
    py::list out;
    out.append(Y);
    if (with_stm) {
        out.append(PHI);
    }
    if (with_status) {
        out.append(status);
    }
    if (out.size() == 1) {
        return Y;
    }
    return py::tuple(out);
}

}  // namespace

void register_span_propagation(py::module_& m) {
    // The signatures are written out in the docstrings (see TaylorPropagator).
    py::options options;
    options.disable_function_signatures();

    m.def(
        "propagate", &propagate, py::arg("y0_cart"), py::arg("t"), py::arg("J2"), py::arg("Re"),
        py::arg("mu"), py::arg("order") = 10, py::arg("tol") = 1e-6,
        R"doc(propagate(y0_cart: numpy.typing.ArrayLike, t: numpy.typing.ArrayLike, J2: typing.SupportsFloat, Re: typing.SupportsFloat, mu: typing.SupportsFloat, order: typing.SupportsIndex = 10, tol: typing.SupportsFloat = 1e-06) -> tuple[numpy.typing.NDArray[numpy.float64], numpy.typing.NDArray[numpy.float64]]

Propagate the Cartesian state y0_cart (6,) under J2 to the times t (1-D, time unit of mu,
from the epoch of y0_cart, any sign, order and length) by Taylor expansions of degree
`order` (1 to 16) re-anchored at the end of each step, each step as long as its estimated
position error stays within tol (length unit of Re).

    y, phi = orbfast.propagate(y0_cart, t, J2, Re, mu, order=10, tol=1e-6)

Returns the Cartesian states (M, 6) and the transition matrices (6, 6, M), entry [i, j, k]
= d(component i at t[k])/d(component j of y0_cart), the exact derivative of the
propagated map (the steps' matrices chained). The error over the span stays near tol
times the number of steps. Raises ValueError for a state that is not a bound orbit and
RuntimeError when the propagation cannot continue. Releases the interpreter lock.
)doc");
    m.def(
        "propagate_many", &propagate_many, py::arg("Y0_cart"), py::arg("t"), py::arg("J2"),
        py::arg("Re"), py::arg("mu"), py::arg("order") = 10, py::arg("tol") = 1e-6,
        py::arg("transition") = false, py::arg("threads") = py::none(),
        py::arg("return_status") = false,
        R"doc(propagate_many(Y0_cart: numpy.typing.ArrayLike, t: numpy.typing.ArrayLike, J2: typing.SupportsFloat, Re: typing.SupportsFloat, mu: typing.SupportsFloat, order: typing.SupportsIndex = 10, tol: typing.SupportsFloat = 1e-06, transition: bool = False, threads: typing.SupportsIndex | None = None, return_status: bool = False) -> typing.Any

propagate() for each of the N Cartesian states Y0_cart (N, 6) over one time grid t,
spread over `threads` worker threads (default: the cores the caller may run on).

    Y = orbfast.propagate_many(Y0_cart, t, J2, Re, mu, order=10, tol=1e-6)
    Y, PHI = orbfast.propagate_many(Y0_cart, t, J2, Re, mu, transition=True)
    Y, status = orbfast.propagate_many(Y0_cart, t, J2, Re, mu, return_status=True)

Y (N, M, 6) holds the states, PHI (N, 6, 6, M) the transition matrices (only with
transition=True), each state's the bits propagate() gives it, for any number of
threads. A state that cannot be propagated gets rows of NaN; status (N,) int8 says why:
0 propagated, 1 not a bound orbit, 2 a Kepler equation without solution, 3 no step
meets tol, 4 more than a million steps needed. Without return_status a RuntimeWarning
says how many failed. Releases the interpreter lock.
)doc");
}

}  // namespace kelvane_core::bindings
