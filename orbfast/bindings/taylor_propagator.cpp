// orbfast.TaylorPropagator: staged propagation of any order with transition matrices.
//
// Unlike the nine functions beside it, the class checks its own arguments (so that every
// error names the argument it is about) and releases the interpreter lock while it
// computes: it reads only its own immutable record and arrays it holds references to.
#include "orbfast/bindings/taylor_propagator.hpp"

#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/typing.h>

#include "common/numpy_arrays.hpp"
#include "orbfast/bindings/api_docstrings.hpp"
#include "orbfast/bindings/arguments.hpp"
#include "orbfast/taylor/taylor_propagator.hpp"

namespace kelvane_core::bindings {

namespace {

namespace py = pybind11;
using arguments::model_arguments;
using arguments::order_argument;
using arguments::state_argument;
using arguments::type_name;
using arrays::InArray;
using arrays::OutArray;
using arrays::result_array;
using Record = std::shared_ptr<const geqoe::TaylorPropagatorRecord>;

// The Python object: one shared, immutable record.
struct TaylorPropagator {
    Record record;
};

py::detail::value_and_holder value_and_holder(const py::handle& self) {
    return reinterpret_cast<py::detail::instance*>(self.ptr())
        ->get_value_and_holder(py::detail::get_type_info(typeid(TaylorPropagator)));
}

// Whether `self` is a TaylorPropagator that __init__ or __setstate__ has filled.
bool initialised(const py::handle& self) {
    return py::isinstance<TaylorPropagator>(self) &&
           value_and_holder(self).holder_constructed();
}

// The propagator behind the Python object `self`. An instance can exist that no __init__
// or __setstate__ filled: __new__ alone makes one (unpickling does, before it calls
// __setstate__, and a pickle stream or a caller may stop there). pybind11 hands a method
// that takes the class by reference freshly allocated, unconstructed storage for such an
// instance, so every method takes the object itself and is refused here instead.
const TaylorPropagator& propagator(const py::handle& self) {
    if (!py::isinstance<TaylorPropagator>(self)) {
        throw py::type_error("expected a TaylorPropagator, got " + type_name(self));
    }
    const auto v_h = value_and_holder(self);
    if (!v_h.holder_constructed()) {
        throw py::value_error(
            "this TaylorPropagator was never initialised (made by __new__ without __init__ "
            "or __setstate__)");
    }
    return *v_h.value_ptr<TaylorPropagator>();
}

TaylorPropagator make(const py::object& y0, const char* name, bool cartesian,
                      const py::object& J2, const py::object& Re, const py::object& mu,
                      const py::object& order) {
    const InArray y = state_argument(y0, name);
    const arguments::ModelParameters model = model_arguments(J2, Re, mu);
    const int k = order_argument(order);
    double state[6];
    for (int e = 0; e < 6; ++e) {
        state[e] = y.data()[e];
    }
    Record record;
    {
        py::gil_scoped_release release;
        record =
            geqoe::make_taylor_propagator(state, cartesian, k, model.J2, model.Re, model.mu);
    }
    return TaylorPropagator{std::move(record)};
}

// The offsets a large evaluation takes at a time: between pieces it takes the interpreter
// lock back for a moment to let Python handle signals, so that Ctrl-C stops it. A piece
// of 2^14 offsets is 0.5 to 10 ms of work (a few times that in a sanitizer build); the
// hand-over between pieces costs microseconds. A call of more offsets is split into
// pieces of equal size (at least half this, so that every piece takes the paths a large
// batch takes), always the same way for the same number of offsets.
constexpr std::size_t kPiece = 16384;

// body(first, count) for the pieces [first, first + count) of [0, M), the lock released
// while it runs; raises whatever a signal handler raised between two pieces.
template <class Body>
void in_pieces(std::size_t M, Body&& body) {
    const std::size_t pieces = M <= kPiece ? 1 : (M + kPiece - 1) / kPiece;
    for (std::size_t p = 0; p < pieces; ++p) {
        const std::size_t first = M * p / pieces;
        const std::size_t end = M * (p + 1) / pieces;
        {
            py::gil_scoped_release release;
            body(first, end - first);
        }
        if (p + 1 < pieces && PyErr_CheckSignals() != 0) {
            throw py::error_already_set();
        }
    }
}

// The two evaluations: (states (M, 6), transition matrices (6, 6, M)).
template <void (*Kernel)(const geqoe::TaylorPropagatorRecord&, const double*, std::size_t,
                         double*, double*, std::size_t)>
py::tuple evaluate(const py::handle& self, const py::object& dt) {
    const Record record = propagator(self).record;
    const InArray offsets = arguments::times_argument(dt, "dt", false);
    const py::ssize_t M = offsets.shape(0);
    OutArray states = result_array({M, 6});
    OutArray stm = result_array({6, 6, M});
    const double* in = offsets.data();
    double* out_states = states.mutable_data();
    double* out_stm = stm.mutable_data();
    const auto m = static_cast<std::size_t>(M);
    in_pieces(m, [&](std::size_t first, std::size_t count) {
        Kernel(*record, in + first, count, out_states + 6 * first, out_stm + first, m);
    });
    return py::make_tuple(states, stm);
}

OutArray error_estimate(const py::handle& self, const py::object& dt) {
    const Record record = propagator(self).record;
    const InArray offsets = arguments::times_argument(dt, "dt", false);
    const py::ssize_t M = offsets.shape(0);
    OutArray err = result_array({M});
    const double* in = offsets.data();
    double* out = err.mutable_data();
    in_pieces(static_cast<std::size_t>(M), [&](std::size_t first, std::size_t count) {
        geqoe::truncation_error(*record, in + first, count, out + first);
    });
    return err;
}

OutArray coefficients(const py::handle& self) {
    const geqoe::TaylorPropagatorRecord& r = *propagator(self).record;
    OutArray c = result_array({6, r.series.order + 1});
    geqoe::physical_coefficients(r, c.mutable_data());
    return c;
}

// Pickled as the arguments it was made from: rebuilding is deterministic, so an
// unpickled propagator gives the same bits.
constexpr int kPickleVersion = 1;

// (version, from Cartesian, initial state, J2, Re, mu, order)
using PickledState =
    py::typing::Tuple<py::int_, py::bool_, py::typing::Tuple<py::float_, py::ellipsis>,
                      py::float_, py::float_, py::float_, py::int_>;

PickledState get_state(const py::handle& self) {
    const geqoe::TaylorPropagatorRecord& r = *propagator(self).record;
    py::tuple y(6);
    for (int e = 0; e < 6; ++e) {
        y[e] = py::float_(r.initial[e]);
    }
    return py::reinterpret_steal<PickledState>(
        py::make_tuple(kPickleVersion, r.from_cartesian, y, r.J2, r.Re, r.mu, r.series.order)
            .release());
}

TaylorPropagator set_state(const PickledState& state) {
    // The version is compared as a Python int: any int may arrive, however large.
    if (state.size() != 7 || !py::isinstance<py::int_>(state[0]) ||
        !py::int_(kPickleVersion).equal(state[0]) || !py::isinstance<py::bool_>(state[1])) {
        throw py::value_error("not a pickled TaylorPropagator of this version");
    }
    const bool cartesian = state[1].cast<bool>();
    return make(state[2], cartesian ? "y0_cart" : "y0", cartesian, state[3], state[4], state[5],
                state[6]);
}

// What pickle protocols 2 and up do by themselves (__new__, then __setstate__), for every
// protocol: protocols 0 and 1 would otherwise reduce through copyreg._reduce_ex, which
// instantiates pybind11's own base class, and that ends the process.
using Reduced = py::typing::Tuple<py::typing::Callable<TaylorPropagator(py::type)>,
                                  py::typing::Tuple<py::type>, PickledState>;

Reduced reduce(const py::handle& self) {
    PickledState state = get_state(self);
    const py::object newobj = py::module_::import("copyreg").attr("__newobj__");
    return py::reinterpret_steal<Reduced>(
        py::make_tuple(newobj, py::make_tuple(py::type::handle_of(self)), state).release());
}

// __init__ and __setstate__ fill a new instance. pybind11 ignores a second call on an
// instance already filled (C++ cannot construct it twice); a propagator never changes,
// so the class refuses that call instead of letting it look as if it had worked. The
// method of the class is replaced by one that checks, then calls it, with its docstring.
// Its name is qualified: pybind11 takes a function named __init__ or __setstate__ for a
// constructor, and would ignore the second call before it could check.
void refuse_second_initialisation(py::class_<TaylorPropagator>& cls, const char* method) {
    const py::object original = cls.attr(method);
    const std::string doc = py::str(original.attr("__doc__"));
    const std::string name = std::string("TaylorPropagator.") + method;
    const std::string refusal = std::string("TaylorPropagator is immutable: ") + method +
                                " was called on an instance that is already initialised";
    cls.attr(method) = py::cpp_function(
        [original, refusal](const py::handle& self, const py::args& args,
                            const py::kwargs& kwargs) {
            if (initialised(self)) {
                throw py::type_error(refusal);
            }
            return original(self, *args, **kwargs);
        },
        py::name(name.c_str()), py::is_method(cls), py::doc(doc.c_str()));
}

py::str repr(const py::handle& self) {
    const geqoe::TaylorPropagatorRecord& r = *propagator(self).record;
    return py::str("TaylorPropagator(order={}, from a {} state{}, J2={!r}, Re={!r}, mu={!r})")
        .format(r.series.order, r.from_cartesian ? "Cartesian" : "GEqOE",
                r.mirrored ? ", mirrored" : "", r.J2, r.Re, r.mu);
}

}  // namespace

void register_taylor_propagator(py::module_& m) {
    // The signatures below are written out in the docstrings, so that they show the types
    // the class really accepts rather than those of its checked Python-object arguments;
    // the text after them, and the class's, is the description table's, which the build
    // writes into api_docstrings.hpp.
    py::options options;
    options.disable_function_signatures();

    py::class_<TaylorPropagator> cls(m, "TaylorPropagator",
                                     KELVANE_DOC_orbfast_TaylorPropagator);
    cls.def(py::init([](const py::object& y0, const py::object& J2, const py::object& Re,
                        const py::object& mu, const py::object& order) {
                return make(y0, "y0", false, J2, Re, mu, order);
            }),
            py::arg("y0"), py::arg("J2"), py::arg("Re"), py::arg("mu"), py::arg("order") = 8,
            "__init__(self, y0: numpy.typing.ArrayLike, J2: typing.SupportsFloat, Re: "
            "typing.SupportsFloat, mu: typing.SupportsFloat, order: typing.SupportsIndex = 8) "
            "-> None\n\n" KELVANE_DOC_orbfast_TaylorPropagator___init__)
        .def_static(
            "from_cartesian",
            [](const py::object& y0_cart, const py::object& J2, const py::object& Re,
               const py::object& mu, const py::object& order) {
                return make(y0_cart, "y0_cart", true, J2, Re, mu, order);
            },
            py::arg("y0_cart"), py::arg("J2"), py::arg("Re"), py::arg("mu"),
            py::arg("order") = 8,
            "from_cartesian(y0_cart: numpy.typing.ArrayLike, J2: typing.SupportsFloat, Re: "
            "typing.SupportsFloat, mu: typing.SupportsFloat, order: typing.SupportsIndex = 8) "
            "-> TaylorPropagator\n\n" KELVANE_DOC_orbfast_TaylorPropagator_from_cartesian)
        .def("evaluate", &evaluate<geqoe::propagate_geqoe>, py::arg("dt"),
             "evaluate(self, dt: numpy.typing.ArrayLike) -> "
             "tuple[numpy.typing.NDArray[numpy.float64], "
             "numpy.typing.NDArray[numpy.float64]]"
             "\n\n" KELVANE_DOC_orbfast_TaylorPropagator_evaluate)
        .def("evaluate_cartesian", &evaluate<geqoe::propagate_cartesian>, py::arg("dt"),
             "evaluate_cartesian(self, dt: numpy.typing.ArrayLike) -> "
             "tuple[numpy.typing.NDArray[numpy.float64], "
             "numpy.typing.NDArray[numpy.float64]]"
             "\n\n" KELVANE_DOC_orbfast_TaylorPropagator_evaluate_cartesian)
        .def("error_estimate", &error_estimate, py::arg("dt"),
             "error_estimate(self, dt: numpy.typing.ArrayLike) -> "
             "numpy.typing.NDArray[numpy.float64]"
             "\n\n" KELVANE_DOC_orbfast_TaylorPropagator_error_estimate);
    // The rest take no checked Python-object arguments: pybind11's own signatures fit.
    options.enable_function_signatures();
    cls.def_property_readonly(
           "order",
           [](const py::handle& self) { return propagator(self).record->series.order; },
           "Degree of the Taylor polynomials (1 to 16).")
        .def_property_readonly(
            "coefficients", &coefficients,
            R"doc(Taylor coefficients (6, order + 1): entry [e, k] is the coefficient of dt**k of
element e (nu, q1, q2, p1, p2, L) in the time unit of mu; column 0 is the initial state
with L reduced: np.polynomial.polynomial.polyval(dt, prop.coefficients.T) gives the
elements at the offsets dt as a (6, M) array. The mirrored orbit's, if mirrored.
)doc")
        .def_property_readonly(
            "mirrored",
            [](const py::handle& self) { return propagator(self).record->mirrored; },
            R"doc(Whether the propagator propagates the mirror of its state: True for a retrograde
Cartesian state (h_z < 0) given to from_cartesian(). evaluate(), coefficients and their
GEqOE are then those of the mirrored orbit, (x, -y, -z, vx, -vy, -vz);
evaluate_cartesian() and error_estimate() are in the frame of the given state.
)doc")
        .def(py::pickle(&get_state, &set_state))
        .def("__reduce__", &reduce)
        .def("__repr__", &repr);
    // Wrapped with their own docstrings only (no generated signature in front).
    options.disable_function_signatures();
    refuse_second_initialisation(cls, "__init__");
    refuse_second_initialisation(cls, "__setstate__");
}

}  // namespace kelvane_core::bindings
