// The helpers users reach for around a propagation. Each checks its own arguments (every
// error names its argument), makes its result arrays and calls one kernel; they hold the
// interpreter lock throughout (the kernels take microseconds per thousand rows).
#include "orbfast/bindings/orbit_helpers.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "common/numpy_arrays.hpp"
#include "orbfast/bindings/api_docstrings.hpp"
#include "orbfast/bindings/arguments.hpp"
#include "orbfast/engine/span_status_text.hpp"
#include "orbfast/kernels/classical_elements.hpp"
#include "orbfast/kernels/covariance_frames.hpp"

namespace kelvane_core::bindings {

namespace {

namespace py = pybind11;
using arguments::anomaly_argument;
using arguments::float_array;
using arguments::mu_argument;
using arguments::reference_argument;
using arguments::rows_of_six;
using arguments::shape_text;
using arguments::trailing_six;
using arguments::type_name;
using arrays::InArray;
using arrays::OutArray;
using arrays::result_array;
using geqoe::AnomalyKind;

// Converts rows of six classical elements to Cartesian states. The checks run in signature order:
// elements (type, then shape), then mu, then anomaly, so the first bad argument is the one
// reported. A single (6,) row counts as n = 1, and the result is always (n, 6), so shape (6,) in
// gives (1, 6) out.
OutArray elements_to_cartesian(const py::object& elements, const py::object& mu,
                               const py::object& anomaly) {
    const InArray el = float_array(elements, "elements");
    const py::ssize_t n = rows_of_six(el, "elements", "element rows");
    const double gm = mu_argument(mu);
    const AnomalyKind kind = anomaly_argument(anomaly);
    OutArray y = result_array({n, 6});
    geqoe::elements_to_cartesian_kernel(el.data(), y.mutable_data(),
                                        static_cast<std::size_t>(n), gm, kind);
    return y;
}

// The inverse of elements_to_cartesian, with the same checks in the same order. Errors name the
// array y, matching its Python keyword rather than the C++ parameter name.
OutArray cartesian_to_elements(const py::object& states, const py::object& mu,
                               const py::object& anomaly) {
    const InArray y = float_array(states, "y");
    const py::ssize_t n = rows_of_six(y, "y", "states");
    const double gm = mu_argument(mu);
    const AnomalyKind kind = anomaly_argument(anomaly);
    OutArray el = result_array({n, 6});
    geqoe::cartesian_to_elements_kernel(y.data(), el.mutable_data(),
                                        static_cast<std::size_t>(n), gm, kind);
    return el;
}

// PHI is one set of transition matrices (6, 6, M) or N sets (N, 6, 6, M), with the last axis
// indexing the M times. P0 is either one (6, 6) covariance used for every set or, only with a 4-D
// PHI, one (N, 6, 6) covariance per set.
OutArray propagate_covariance(const py::object& transition, const py::object& covariance) {
    const InArray phi = float_array(transition, "PHI");
    const bool many = phi.ndim() == 4;
    if (!((phi.ndim() == 3 && phi.shape(0) == 6 && phi.shape(1) == 6) ||
          (many && phi.shape(1) == 6 && phi.shape(2) == 6))) {
        throw py::value_error(
            "PHI must be transition matrices of shape (6, 6, M) or (N, 6, 6, M), got shape " +
            shape_text(phi));
    }
    // E.g. PHI of shape (10, 6, 6, 50) gives n = 10 and m = 50, while a (6, 6, 50) PHI gives n = 1
    // and m = 50.
    const py::ssize_t n = many ? phi.shape(0) : 1;
    const py::ssize_t m = phi.shape(phi.ndim() - 1);
    const InArray p0 = float_array(covariance, "P0");
    // A (6, 6) P0 counts as shared even with a 4-D PHI. The per-set form requires a 4-D PHI with
    // the same N, so a 3-D PHI with a (1, 6, 6) P0 is refused.
    const bool shared = p0.ndim() == 2 && p0.shape(0) == 6 && p0.shape(1) == 6;
    const bool each =
        many && p0.ndim() == 3 && p0.shape(0) == n && p0.shape(1) == 6 && p0.shape(2) == 6;
    if (!shared && !each) {
        // The message lists only the P0 shapes allowed for the PHI given, and includes N when PHI
        // is 4-D.
        throw py::value_error(
            many ? "P0 must be a covariance of shape (6, 6) or (N, 6, 6) with the N of PHI (" +
                       std::to_string(n) + "), got shape " + shape_text(p0)
                 : "P0 must be a covariance of shape (6, 6), got shape " + shape_text(p0));
    }
    // A single PHI gives (m, 6, 6) with no leading axis, and N sets give (n, m, 6, 6). The time
    // axis comes before the 6x6 blocks here, whereas it is last in PHI. shared tells the kernel to
    // reuse the one P0 for every set.
    OutArray p = many ? result_array({n, m, 6, 6}) : result_array({m, 6, 6});
    geqoe::propagate_covariance_kernel(phi.data(), p0.data(), p.mutable_data(),
                                       static_cast<std::size_t>(n), static_cast<std::size_t>(m),
                                       shared);
    return p;
}

// y may have any leading shape ending in 6, and y_ref must have those same leading axes plus (6,).
// count is the number of states over all leading axes, e.g. y of shape (4, 3, 6) gives count 12
// and needs y_ref of shape (4, 3, 6).
OutArray rtn_difference(const py::object& states, const py::object& reference) {
    const InArray y = float_array(states, "y");
    std::size_t count = 0;
    const std::vector<py::ssize_t> shape =
        trailing_six(y, "y", 1, "states of shape (..., 6)", &count);
    const InArray ref = reference_argument(
        reference, std::vector<py::ssize_t>(shape.begin(), shape.end() - 1), "state of y");
    // The result has exactly y's shape, leading axes included.
    OutArray out(shape);
    geqoe::rtn_difference_kernel(y.data(), ref.data(), out.mutable_data(), count);
    return out;
}

// P has shape (..., 6, 6), and y_ref needs the same leading axes plus (6,). count is the number of
// 6x6 matrices, e.g. P of shape (5, 6, 6) gives count 5 and needs y_ref of shape (5, 6).
OutArray rtn_covariance(const py::object& covariance, const py::object& reference) {
    const InArray p = float_array(covariance, "P");
    std::size_t count = 0;
    const std::vector<py::ssize_t> shape =
        trailing_six(p, "P", 2, "covariances of shape (..., 6, 6)", &count);
    const InArray ref = reference_argument(
        reference, std::vector<py::ssize_t>(shape.begin(), shape.end() - 2), "matrix of P");
    OutArray out(shape);
    geqoe::rtn_covariance_kernel(p.data(), ref.data(), out.mutable_data(), count);
    return out;
}

// orbfast.Status: an IntEnum of the codes in propagate_many's status array, each with its
// one-line meaning as .message, both from the one table the engine's codes are named in.
void register_status(py::module_& m) {
    // members collects (name, code) pairs for IntEnum's functional form. messages maps each code
    // to its text and is captured by the property below.
    py::list members;
    py::dict messages;
    std::string doc =
        "What happened to each state of propagate_many (the codes of its int8 status array, "
        "return_status=True); Status(code) names a code, and status == Status.NOT_BOUND "
        "compares elementwise. Each member's .message says what it means:\n";
    // One pass over the engine's table builds the enum members, the message lookup and one
    // docstring line per code, so the three come from the same entries.
    for (const geqoe::SpanStatusText& s : geqoe::kSpanStatusTexts) {
        members.append(py::make_tuple(s.name, static_cast<int>(s.code)));
        messages[py::int_(static_cast<int>(s.code))] = py::str(s.message);
        doc += "\n" + std::to_string(s.code) + " " + s.name + ": " + s.message;
    }
    // Passing module and qualname makes the enum report itself as orbfast.Status, which pickling
    // relies on to find the class again.
    const py::object status = py::module_::import("enum").attr("IntEnum")(
        "Status", members, py::arg("module") = "orbfast", py::arg("qualname") = "Status");
    status.attr("__doc__") = doc;
    // The lookup key is py::int_(self), and an IntEnum member converts to its code. Every member
    // comes from the same table as the keys, so each member finds its entry.
    const py::object message_of = py::cpp_function(
        [messages](const py::object& self) -> py::str {
            return messages[py::int_(self)].cast<py::str>();
        },
        py::name("message"), py::doc("The one-line meaning of the code."));
    // Wrapped in builtins.property and set on the class after creation, so .message reads as an
    // attribute of each member.
    py::setattr(status, "message",
                py::module_::import("builtins").attr("property")(message_of));
    m.attr("Status") = status;
}

// orbfast.Body and orbfast.EARTH: (J2, Re, mu) as a named tuple, so *orbfast.EARTH goes
// wherever the three model parameters go; orbfast.ZonalBody and orbfast.EARTH_ZONAL
// likewise for the zonal model of propagate and propagate_many.
void register_constants(py::module_& m) {
    // A plain namedtuple, so EARTH unpacks in J2, Re, mu order into any call that takes the three
    // model parameters.
    const py::object body = py::module_::import("collections")
                                .attr("namedtuple")("Body", py::make_tuple("J2", "Re", "mu"),
                                                    py::arg("module") = "orbfast");
    body.attr("__doc__") =
        "Body(J2, Re, mu): the model parameters of a central body, in the order every call "
        "takes them (orbfast.propagate(y0, t, *body)). orbfast.EARTH is the Earth's, in km "
        "and s: J2 = 1.08262668e-3 (dimensionless), Re = 6378.137 km (the WGS 84 equatorial "
        "radius), mu = 398600.4418 km^3/s^2 (the WGS 84 / EGM96 gravitational parameter "
        "with the atmosphere); J2 is EGM96's unnormalised second zonal coefficient, "
        "-sqrt(5) times its normalised C20 = -4.84165371736e-4, to nine digits. These are "
        "the values the documentation's examples use.";
    m.attr("Body") = body;
    m.attr("EARTH") = body(1.08262668e-3, 6378.137, 398600.4418);

    // The zonal model of propagate and propagate_many: (J, Re, mu) with J = (J2, ..., Jn),
    // a type of its own so that a type checker keeps it away from the J2-only calls.
    const py::object zonal_body =
        py::module_::import("collections")
            .attr("namedtuple")("ZonalBody", py::make_tuple("J", "Re", "mu"),
                                py::arg("module") = "orbfast");
    zonal_body.attr("__doc__") =
        "ZonalBody(J, Re, mu): a zonal field of a central body, J = (J2, J3, ..., Jn) its "
        "unnormalised zonal coefficients (n = 2..8), in the order propagate and "
        "propagate_many take the model (orbfast.propagate(y0, t, *body)). "
        "orbfast.EARTH_ZONAL is the Earth's to degree 6, in km and s: EGM96's J2..J6 (each "
        "-sqrt(2n + 1) times the normalised Cn0), with orbfast.EARTH's Re and mu.";
    m.attr("ZonalBody") = zonal_body;
    // J holds five coefficients, J2 to J6, so EARTH_ZONAL is of degree 6. Its Re and mu repeat
    // EARTH's values.
    m.attr("EARTH_ZONAL") =
        zonal_body(py::make_tuple(1.08262668e-3, -2.53265649e-6, -1.61962159e-6, -2.27296083e-7,
                                  5.40681239e-7),
                   6378.137, 398600.4418);
}

}  // namespace

// Adds Status and the Body, EARTH, ZonalBody and EARTH_ZONAL constants first, then the five helper
// functions.
void register_orbit_helpers(py::module_& m) {
    register_status(m);
    register_constants(m);
    // The signatures are written out in the docstrings (see TaylorPropagator); the text after
    // them is the description table's, which the build writes into api_docstrings.hpp.
    py::options options;
    // py::options restores pybind11's defaults when it leaves scope at the end of this function,
    // so turning off generated signatures affects only the five defs below.
    options.disable_function_signatures();
    // The default 'mean' is a Python str and goes through anomaly_argument like any passed value.
    // Each docstring is the written-out signature, a blank line, then the build-generated
    // description macro.
    m.def("elements_to_cartesian", &elements_to_cartesian, py::arg("elements"), py::arg("mu"),
          py::arg("anomaly") = "mean",
          "elements_to_cartesian(elements: numpy.typing.ArrayLike, mu: typing.SupportsFloat, "
          "anomaly: typing.Literal['mean', 'eccentric', 'true'] = 'mean') -> "
          "numpy.typing.NDArray[numpy.float64]\n\n" KELVANE_DOC_orbfast_elements_to_cartesian);
    m.def("cartesian_to_elements", &cartesian_to_elements, py::arg("y"), py::arg("mu"),
          py::arg("anomaly") = "mean",
          "cartesian_to_elements(y: numpy.typing.ArrayLike, mu: typing.SupportsFloat, anomaly: "
          "typing.Literal['mean', 'eccentric', 'true'] = 'mean') -> "
          "numpy.typing.NDArray[numpy.float64]\n\n" KELVANE_DOC_orbfast_cartesian_to_elements);
    m.def("propagate_covariance", &propagate_covariance, py::arg("PHI"), py::arg("P0"),
          "propagate_covariance(PHI: numpy.typing.ArrayLike, P0: numpy.typing.ArrayLike) -> "
          "numpy.typing.NDArray[numpy.float64]\n\n" KELVANE_DOC_orbfast_propagate_covariance);
    m.def("rtn_difference", &rtn_difference, py::arg("y"), py::arg("y_ref"),
          "rtn_difference(y: numpy.typing.ArrayLike, y_ref: numpy.typing.ArrayLike) -> "
          "numpy.typing.NDArray[numpy.float64]\n\n" KELVANE_DOC_orbfast_rtn_difference);
    m.def("rtn_covariance", &rtn_covariance, py::arg("P"), py::arg("y_ref"),
          "rtn_covariance(P: numpy.typing.ArrayLike, y_ref: numpy.typing.ArrayLike) -> "
          "numpy.typing.NDArray[numpy.float64]\n\n" KELVANE_DOC_orbfast_rtn_covariance);
}

}  // namespace kelvane_core::bindings
