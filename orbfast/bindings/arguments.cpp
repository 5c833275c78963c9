/*
 * Converts and checks the Python arguments of the orbfast bindings before any kernel runs.
 * Array-likes become aligned C-contiguous float64 arrays with checked shapes; scalars become
 * doubles checked for finiteness and sign; integers and strings become orders, thread counts and
 * anomaly kinds. Each refusal is a TypeError for the wrong kind of object or a ValueError for a
 * wrong shape or value, and its message names the argument and what was received. The state, times
 * and reference helpers build on float_array, and the zonal model builds on model_arguments.
 */
#include "orbfast/bindings/arguments.hpp"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <sched.h>
#endif

#include "orbfast/taylor/taylor_series.hpp"

namespace kelvane_core::bindings::arguments {

using arrays::aligned_input;
using arrays::InArray;

// Written like a Python tuple: (6,) for 1-D, (3, 6) for 2-D, and () for a 0-D array, since only
// ndim 1 gets the trailing comma.
std::string shape_text(const py::array& a) {
    std::ostringstream s;
    s << '(';
    for (py::ssize_t d = 0; d < a.ndim(); ++d) {
        s << (d ? ", " : "") << a.shape(d);
    }
    s << (a.ndim() == 1 ? ",)" : ")");
    return s.str();
}

// The type's tp_name, e.g. "str" for a string, used to tell the caller what kind of object was
// passed.
std::string type_name(const py::handle& obj) { return Py_TYPE(obj.ptr())->tp_name; }

namespace {

// Always throws a TypeError; [[noreturn]] lets callers skip any code after the call.
[[noreturn]] void refuse_array(const char* name, const std::string& what) {
    throw py::type_error(std::string(name) + " must be an array-like of numbers, got " + what);
}

// Whether the array `obj` is a numpy.ma.MaskedArray. Only subclasses of ndarray can be:
// plain arrays, nearly every call, need no look-up.
bool is_masked_array(const py::handle& obj) {
    // An exact ndarray cannot be a MaskedArray, so the common case returns before importing
    // numpy.ma.
    const auto* ndarray =
        reinterpret_cast<PyTypeObject*>(py::detail::npy_api::get().PyArray_Type_);
    if (Py_TYPE(obj.ptr()) == ndarray) {
        return false;
    }
    // Subclasses only: numpy.ma is imported here, and Python's module cache makes later imports a
    // lookup.
    const py::object masked = py::module_::import("numpy.ma").attr("MaskedArray");
    const int is = PyObject_IsInstance(obj.ptr(), masked.ptr());
    // PyObject_IsInstance returns -1 with a Python error set, which error_already_set carries back
    // to the caller.
    if (is < 0) {
        throw py::error_already_set();
    }
    return is == 1;
}

// Python's float repr, so NaN reads nan and the infinities read inf and -inf in messages.
std::string repr_of(double x) { return std::string(py::repr(py::float_(x))); }

}  // namespace

// Masked and object arrays are refused by name before conversion, so a masked array's mask is
// never silently dropped and object elements are never cast.
InArray float_array(const py::object& obj, const char* name) {
    if (py::isinstance<py::array>(obj)) {
        if (is_masked_array(obj)) {
            refuse_array(name, "a masked array");
        }
        if (py::reinterpret_borrow<py::array>(obj).dtype().kind() == 'O') {
            refuse_array(name, "an object array");
        }
    }
    // ensure gives an empty handle when NumPy cannot make a float64 array from obj, e.g. from a
    // string or a ragged list; that becomes this argument's TypeError.
    InArray a = InArray::ensure(obj);
    if (!a) {
        refuse_array(name, type_name(obj));
    }
    // A misaligned buffer is copied here, so every array handed on is aligned for double.
    return aligned_input(std::move(a));
}

InArray state_argument(const py::object& obj, const char* name) {
    InArray a = float_array(obj, name);
    // Exactly (6,) is accepted: a (1, 6) or (6, 1) array is refused, not squeezed.
    if (a.ndim() != 1 || a.shape(0) != 6) {
        throw py::value_error(std::string(name) +
                              " must be a single state of shape (6,), got shape " +
                              shape_text(a));
    }
    return a;
}

// A 1-D empty array passes. With finite set, the first non-finite entry is reported, e.g. [0.0,
// nan] gives "got nan at index 1".
InArray times_argument(const py::object& obj, const char* name, bool finite) {
    InArray a = float_array(obj, name);
    if (a.ndim() != 1) {
        throw py::value_error(std::string(name) +
                              " must be a 1-D array of time offsets, got shape " +
                              shape_text(a));
    }
    if (finite) {
        const double* x = a.data();
        for (py::ssize_t k = 0; k < a.shape(0); ++k) {
            if (!std::isfinite(x[k])) {
                throw py::value_error(std::string(name) + " must be finite, got " +
                                      repr_of(x[k]) + " at index " + std::to_string(k));
            }
        }
    }
    return a;
}

double real_argument(const py::object& obj, const char* name) {
    // PyFloat_AsDouble accepts floats, ints and objects with __float__. Since -1.0 is also a valid
    // result, only -1.0 together with a pending error means failure.
    const double x = PyFloat_AsDouble(obj.ptr());
    if (x == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + " must be a real number, got " +
                             type_name(obj));
    }
    return x;
}

ModelParameters model_arguments(const py::object& J2, const py::object& Re,
                                const py::object& mu) {
    ModelParameters m{};
    m.J2 = real_argument(J2, "J2");
    // J2 may be zero or negative but must be finite; Re and mu must be strictly positive. The
    // negated form also rejects NaN, whose comparisons are false.
    if (!std::isfinite(m.J2)) {
        throw py::value_error("J2 must be finite, got " + repr_of(m.J2));
    }
    m.Re = real_argument(Re, "Re");
    if (!(m.Re > 0.0 && std::isfinite(m.Re))) {
        throw py::value_error("Re must be a positive finite length, got " + repr_of(m.Re));
    }
    m.mu = real_argument(mu, "mu");
    if (!(m.mu > 0.0 && std::isfinite(m.mu))) {
        throw py::value_error("mu must be a positive finite gravitational parameter, got " +
                              repr_of(m.mu));
    }
    return m;
}

geqoe::ZonalModel zonal_model_arguments(const py::object& J, const py::object& Re,
                                        const py::object& mu) {
    // A 0-D NumPy array counts as a scalar. str and bytes are sequences to Python but are excluded
    // here, so they go the scalar route and get the TypeError.
    const bool array = py::isinstance<py::array>(J);
    const bool sequence = array ? py::reinterpret_borrow<py::array>(J).ndim() > 0
                                : PySequence_Check(J.ptr()) && !PyUnicode_Check(J.ptr()) &&
                                      !PyBytes_Check(J.ptr());
    if (!sequence) {
        // Probing convertibility first gives a non-number non-sequence the message naming both
        // accepted forms, instead of model_arguments' scalar-only text.
        if (PyFloat_AsDouble(J.ptr()) == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();
            throw py::type_error(
                "J2 must be a real number or a sequence (J2, J3, ..., Jn) of zonal "
                "coefficients, n <= 8, got " +
                type_name(J));
        }
        const ModelParameters p = model_arguments(J, Re, mu);
        return geqoe::zonal_model_of_j2(p.J2, p.Re, p.mu);
    }
    const py::array coefficients = float_array(J, "J2");
    const std::size_t count = static_cast<std::size_t>(coefficients.size());
    // count is the number of coefficients J2 .. Jn, from 1 up to kZonalMaxDegree - 1; (1e-3,
    // -2.5e-6) gives count 2, that is J2 and J3.
    if (coefficients.ndim() != 1 || count < 1 ||
        count > static_cast<std::size_t>(geqoe::kZonalMaxDegree - 1)) {
        throw py::value_error(
            "J2 must be a number or hold the zonal coefficients (J2, J3, ..., Jn), n from 2 "
            "to 8, got shape " +
            shape_text(coefficients));
    }
    const double* c = static_cast<const double*>(coefficients.data());
    for (std::size_t k = 0; k < count; ++k) {
        if (!std::isfinite(c[k])) {
            throw py::value_error("J2 must hold finite coefficients, got " + repr_of(c[k]) +
                                  " for J" + std::to_string(k + 2));
        }
    }
    // Re and mu checked as for J2 alone; J2's own value is checked above.
    const ModelParameters p = model_arguments(py::float_(c[0]), Re, mu);
    geqoe::ZonalModel m = geqoe::zonal_model_of_j2(p.J2, p.Re, p.mu);
    // c[k] is J(k+2) and is stored at m.J[k+2], so J is indexed by degree; c[0] was already set as
    // J2 by zonal_model_of_j2.
    for (std::size_t k = 1; k < count; ++k) m.J[k + 2] = c[k];
    // nmax is the highest degree: count 2 gives nmax 3.
    m.nmax = static_cast<int>(count) + 1;
    return m;
}

int order_argument(const py::object& obj) {
    // Integers and objects with __index__ (NumPy integers); not floats, not bools.
    if (PyBool_Check(obj.ptr()) || !PyIndex_Check(obj.ptr())) {
        throw py::type_error("order must be an integer, got " + type_name(obj));
    }
    // PyNumber_Index returns a new reference, which is stolen here, or null with an error set.
    const py::int_ value = py::reinterpret_steal<py::int_>(PyNumber_Index(obj.ptr()));
    if (!value) {
        throw py::error_already_set();
    }
    int overflow = 0;
    // Values outside long long set overflow instead of raising, so huge integers get the same
    // range message as 0 or negatives.
    const long long k = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || k < 1 || k > geqoe::kMaxTaylorOrder) {
        throw py::value_error("order must be between 1 and " +
                              std::to_string(geqoe::kMaxTaylorOrder) + ", got " +
                              std::string(py::str(value)));
    }
    return static_cast<int>(k);
}

// ---- propagate and propagate_many -----------------------------------------------------

double tol_argument(const py::object& obj) {
    // The negated test also refuses NaN; zero, negatives and infinities are refused as well.
    const double tol = real_argument(obj, "tol");
    if (!(tol > 0.0) || !std::isfinite(tol)) {
        throw py::value_error("tol must be a positive finite length, got " +
                              std::string(py::repr(py::float_(tol))));
    }
    return tol;
}

namespace {

// The cores this process may run on. A process pinned to a few cores (taskset, a batch
// scheduler, a container's cpuset) would otherwise start a worker for every core of the
// machine and time-slice them on the few it has. The same count as Python's
// os.process_cpu_count(); where the affinity is unknown, the machine's cores.
unsigned usable_cores() {
#if defined(__linux__)
    // pid 0 queries the calling thread's affinity mask; if the call fails or counts nothing, the
    // fallback below is used.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<unsigned>(count);
        }
    }
#endif
    // hardware_concurrency may return 0 when the count is unknown, so max keeps at least one
    // worker.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

unsigned threads_argument(const py::object& obj) {
    // None means one thread per usable core; any explicit count must be an integer from 1 to 4096.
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

// ---- the orbit helpers -----------------------------------------------------------------

// Rows of six: (N, 6), or one (6,) as N = 1.
py::ssize_t rows_of_six(const InArray& a, const char* name, const char* what) {
    // A (6,) array is one row, so N = 1; (N, 6) gives N, including N = 0 for an empty batch.
    if (a.ndim() == 1 && a.shape(0) == 6) {
        return 1;
    }
    if (a.ndim() != 2 || a.shape(1) != 6) {
        throw py::value_error(std::string(name) + " must be " + what +
                              " of shape (N, 6) or (6,), got shape " + shape_text(a));
    }
    return a.shape(0);
}

double mu_argument(const py::object& obj) {
    const double mu = real_argument(obj, "mu");
    if (!(mu > 0.0 && std::isfinite(mu))) {
        throw py::value_error("mu must be a positive finite gravitational parameter, got " +
                              std::string(py::repr(py::float_(mu))));
    }
    return mu;
}

geqoe::AnomalyKind anomaly_argument(const py::object& obj) {
    if (!py::isinstance<py::str>(obj)) {
        throw py::type_error("anomaly must be a str, got " + type_name(obj));
    }
    const std::string kind = obj.cast<std::string>();
    // Matching is exact and case-sensitive, so "Mean" is refused with the ValueError below.
    if (kind == "mean") return geqoe::AnomalyKind::mean;
    if (kind == "eccentric") return geqoe::AnomalyKind::eccentric;
    if (kind == "true") return geqoe::AnomalyKind::true_anomaly;
    throw py::value_error("anomaly must be 'mean', 'eccentric' or 'true', got " +
                          std::string(py::repr(obj)));
}

// The shape of `a` and the count of its leading entries, for a trailing shape of `tail`
// dimensions of 6 (a ValueError naming it otherwise).
std::vector<py::ssize_t> trailing_six(const InArray& a, const char* name, int tail,
                                      const char* what, std::size_t* count) {
    // The last `tail` extents must all be 6. With tail 1, shape (4, 5, 6) gives count 20; with
    // tail 2, (3, 6, 6) gives 3; a bare (6,) gives count 1.
    bool ok = a.ndim() >= tail;
    for (int d = 0; ok && d < tail; ++d) {
        ok = a.shape(a.ndim() - 1 - d) == 6;
    }
    if (!ok) {
        throw py::value_error(std::string(name) + " must be " + what + ", got shape " +
                              shape_text(a));
    }
    std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
    std::size_t k = 1;
    for (py::ssize_t d = 0; d < a.ndim() - tail; ++d) {
        k *= static_cast<std::size_t>(shape[static_cast<std::size_t>(d)]);
    }
    *count = k;
    return shape;
}

// The reference states for `count` entries of leading shape `lead`.
InArray reference_argument(const py::object& obj, const std::vector<py::ssize_t>& lead,
                           const char* of) {
    // The shape must equal lead plus a trailing 6 exactly: lead (4, 5) wants (4, 5, 6). The
    // message shows the expected shape as a tuple repr, so one leading extent reads (4, 6).
    const InArray ref = float_array(obj, "y_ref");
    std::vector<py::ssize_t> want(lead);
    want.push_back(6);
    if (std::vector<py::ssize_t>(ref.shape(), ref.shape() + ref.ndim()) != want) {
        py::tuple expected(want.size());
        for (std::size_t d = 0; d < want.size(); ++d) expected[d] = want[d];
        throw py::value_error("y_ref must be reference states of shape " +
                              std::string(py::repr(expected)) + " (one per " + of +
                              "), got shape " + shape_text(ref));
    }
    return ref;
}

}  // namespace kelvane_core::bindings::arguments
