// orbfast.propagate and orbfast.propagate_many: propagation over any span by the Taylor
// engine, for one state and for a catalogue.
//
// Like TaylorPropagator, both check their own arguments (each error names its argument)
// and release the interpreter lock while they compute: they read only arrays they hold
// references to and write only the results they made. While the engine runs, the
// calling thread takes the lock back every few hundredths of a second to let Python
// handle signals (Ctrl-C stops the call) and to report progress.
#include "orbfast/bindings/span_propagation.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/numpy_arrays.hpp"
#include "orbfast/bindings/api_docstrings.hpp"
#include "orbfast/bindings/arguments.hpp"
#include "orbfast/engine/span_engine.hpp"

namespace kelvane_core::bindings {

namespace {

namespace py = pybind11;
using arguments::order_argument;
using arguments::real_argument;
using arguments::shape_text;
using arguments::threads_argument;
using arguments::tol_argument;
using arguments::type_name;
using arrays::InArray;
using arrays::OutArray;
using arrays::result_array;
using geqoe::SpanJob;
using geqoe::SpanStatus;

// The error estimate of return_info compares with a propagation this much tighter.
constexpr double kEstimateTightening = 1e-3;

// The order: None for the automatic one, else 1..16.
int span_order(const py::object& obj, double tol, const geqoe::ZonalModel& model) {
    return obj.is_none() ? geqoe::automatic_order(tol, model) : order_argument(obj);
}

// The checkpoints of one call: signals, and the caller's progress report. `progress` is
// None, a callable taking (done, total), or True for a tqdm bar.
class Progress {
public:
    explicit Progress(const py::object& progress) {
        if (progress.is_none() || (PyBool_Check(progress.ptr()) && !progress.cast<bool>())) {
            return;
        }
        if (PyBool_Check(progress.ptr())) {
            py::module_ tqdm;
            try {
                tqdm = py::module_::import("tqdm");
            } catch (py::error_already_set&) {
                throw py::type_error(
                    "progress=True needs tqdm (pip install tqdm); pass a callable taking "
                    "(done, total) instead");
            }
            bar_ = tqdm.attr("tqdm")(
                py::arg("total") = 1.0,
                py::arg("bar_format") = "{l_bar}{bar}| {elapsed}<{remaining}");
            return;
        }
        if (!PyCallable_Check(progress.ptr())) {
            throw py::type_error(
                "progress must be None, True or a callable taking (done, total), got " +
                type_name(progress));
        }
        callback_ = progress;
    }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;
    ~Progress() {
        if (bar_) {
            // An exception on the way out must not hide the one that is leaving.
            PyObject *type, *value, *trace;
            PyErr_Fetch(&type, &value, &trace);
            PyObject* r = PyObject_CallMethod(bar_.ptr(), "close", nullptr);
            Py_XDECREF(r);
            PyErr_Clear();
            PyErr_Restore(type, value, trace);
        }
    }

    // Run `job` (any number of passes of the engine: part `part` of `parts`), with the
    // interpreter lock released; raises whatever the checkpoints raised.
    void run(const SpanJob& job, unsigned threads, int part, int parts) {
        part_ = part;
        parts_ = parts;
        geqoe::Checkpoint checkpoint{&Progress::call, this};
        bool done;
        {
            py::gil_scoped_release release;
            done = geqoe::run_span_job(job, threads, &checkpoint);
        }
        if (!done) {
            if (PyErr_Occurred()) {
                throw py::error_already_set();
            }
            throw std::runtime_error("propagation stopped");
        }
        report(1.0, 1.0);
        if (PyErr_Occurred()) {
            throw py::error_already_set();
        }
    }

private:
    static bool call(void* context, double done, double total) {
        Progress& self = *static_cast<Progress*>(context);
        py::gil_scoped_acquire hold;
        if (PyErr_CheckSignals() != 0) {
            return false;
        }
        self.report(done, total);
        return !PyErr_Occurred();
    }

    // Report the fraction done of this part (the lock held; a failure stays set).
    void report(double done, double total) {
        if (!callback_ && !bar_) {
            return;
        }
        const double fraction = total > 0.0 ? done / total : 1.0;
        const double overall = (part_ + fraction) / parts_;
        if (callback_) {
            PyObject* r = PyObject_CallFunction(callback_.ptr(), "dd", overall, 1.0);
            Py_XDECREF(r);
        } else {
            const double step = overall - shown_;
            if (step > 0.0) {
                shown_ = overall;
                PyObject* r = PyObject_CallMethod(bar_.ptr(), "update", "d", step);
                Py_XDECREF(r);
            }
        }
    }

    py::object callback_;
    py::object bar_;
    double shown_ = 0.0;
    int part_ = 0;
    int parts_ = 1;
};

// The error message of a state that could not be propagated.
[[noreturn]] void raise_status(SpanStatus status, const py::object& tol) {
    switch (status) {
        case SpanStatus::not_bound:
            throw py::value_error(
                "y0_cart is not the state of a bound orbit: its position and velocity are not "
                "finite, its radius is zero, or its energy is not negative");
        case SpanStatus::too_long:
            throw std::runtime_error(
                "propagation refused: the span needs more than " +
                std::to_string(geqoe::kMaxSpanSteps) +
                " steps at this order and tol (a larger order or tol takes longer steps)");
        case SpanStatus::no_step:
            throw std::runtime_error(
                "propagation failed: no step meets tol=" + std::string(py::repr(tol)) +
                " (tol is below what double precision resolves for this orbit, or the "
                "orbit falls into the centre)");
        default:
            throw std::runtime_error("propagation failed");
    }
}

// The return_info estimate: the largest position distance between the job's states and
// those of a propagation with tol a thousandth as large, or NaN where that fails. Near
// the finest tol a propagation takes (16 DBL_EPSILON times the semi-major axis a) the
// reference may go down to DBL_EPSILON a, so that it is always some 16 times as accurate
// at least: the truncation error still dominates there.
void estimate_errors(const SpanJob& job, unsigned threads, Progress& progress,
                     double* distance) {
    SpanJob tight = job;
    tight.tol = job.tol * kEstimateTightening;
    tight.order = std::max(job.order, geqoe::automatic_order(tight.tol, job.model));
    tight.floor_fraction = DBL_EPSILON;
    tight.raise_to_floor = true;
    tight.max_step = job.max_step / 2.0;
    tight.Y = nullptr;
    tight.PHI = nullptr;
    tight.steps = nullptr;
    tight.reference = job.Y;
    tight.distance = distance;
    std::vector<std::int8_t> status(job.N);
    tight.status = status.data();
    progress.run(tight, threads, 1, 2);
    // A state that could not be propagated has no error to estimate.
    for (std::size_t i = 0; i < job.N; ++i) {
        if (job.status[i] != 0) distance[i] = std::nan("");
    }
}

py::dict info_dict(const py::array& steps, const py::array& error) {
    py::dict info;
    info["steps"] = steps;
    info["error_estimate"] = error;
    return info;
}

py::object propagate(const py::object& y0_cart, const py::object& t, const py::object& J2,
                     const py::object& Re, const py::object& mu, const py::object& order,
                     const py::object& tol, const py::object& progress,
                     const py::object& return_info) {
    const InArray y0 = arguments::state_argument(y0_cart, "y0_cart");
    // A single time is a grid of one: states (1, 6) and matrices (6, 6, 1).
    InArray given = arguments::float_array(t, "t");
    const py::object grid = given.ndim() == 0 ? given.reshape({1}) : py::object(given);
    const InArray times = arguments::times_argument(grid, "t", true);
    SpanJob job;
    job.model = arguments::zonal_model_arguments(J2, Re, mu);
    job.tol = tol_argument(tol);
    job.order = span_order(order, job.tol, job.model);
    const bool with_info = py::bool_(return_info);
    Progress checkpoints(progress);
    const py::ssize_t M = times.shape(0);
    OutArray states = result_array({M, 6});
    OutArray stm = result_array({6, 6, M});
    std::int8_t status = 0;
    std::uint64_t steps = 0;
    job.Y0 = y0.data();
    job.N = 1;
    job.t = times.data();
    job.M = static_cast<std::size_t>(M);
    job.Y = states.mutable_data();
    job.PHI = stm.mutable_data();
    job.status = &status;
    job.steps = &steps;
    checkpoints.run(job, 1, 0, with_info ? 2 : 1);
    if (status != 0) {
        raise_status(static_cast<SpanStatus>(status), tol);
    }
    if (!with_info) {
        return py::make_tuple(states, stm);
    }
    double error = 0.0;
    estimate_errors(job, 1, checkpoints, &error);
    py::dict info;
    info["steps"] = py::int_(steps);
    info["error_estimate"] = py::float_(error);
    return py::make_tuple(states, stm, info);
}

py::object propagate_many(const py::object& Y0_cart, const py::object& t, const py::object& J2,
                          const py::object& Re, const py::object& mu, const py::object& order,
                          const py::object& tol, const py::object& transition,
                          const py::object& threads, const py::object& return_status,
                          const py::object& progress, const py::object& return_info) {
    InArray Y0 = arguments::float_array(Y0_cart, "Y0_cart");
    // One state (6,) is a catalogue of one.
    if (Y0.ndim() == 1 && Y0.shape(0) == 6) {
        Y0 = InArray::ensure(Y0.reshape({1, 6}));
    }
    if (Y0.ndim() != 2 || Y0.shape(1) != 6) {
        throw py::value_error("Y0_cart must be states of shape (N, 6), got shape " +
                              shape_text(Y0));
    }
    const InArray times = arguments::times_argument(t, "t", true);
    SpanJob job;
    job.model = arguments::zonal_model_arguments(J2, Re, mu);
    job.tol = tol_argument(tol);
    job.order = span_order(order, job.tol, job.model);
    const bool with_stm = py::bool_(transition);
    const unsigned workers = threads_argument(threads);
    const bool with_status = py::bool_(return_status);
    const bool with_info = py::bool_(return_info);
    Progress checkpoints(progress);

    const py::ssize_t N = Y0.shape(0);
    const py::ssize_t M = times.shape(0);
    OutArray Y = result_array({N, M, 6});
    OutArray PHI = with_stm ? result_array({N, 6, 6, M}) : result_array({0});
    py::array_t<std::int8_t> status(N);
    py::array_t<std::uint64_t> steps(N);
    OutArray error = result_array({N});
    job.Y0 = Y0.data();
    job.N = static_cast<std::size_t>(N);
    job.t = times.data();
    job.M = static_cast<std::size_t>(M);
    job.Y = Y.mutable_data();
    job.PHI = with_stm ? PHI.mutable_data() : nullptr;
    job.status = status.mutable_data();
    job.steps = steps.mutable_data();
    checkpoints.run(job, workers, 0, with_info ? 2 : 1);
    if (with_info) {
        estimate_errors(job, workers, checkpoints, error.mutable_data());
    }

    const std::int8_t* out_status = status.data();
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
    if (with_info) {
        out.append(info_dict(steps.cast<py::array>(), error));
    }
    if (out.size() == 1) {
        return Y;
    }
    return py::tuple(out);
}

}  // namespace

void register_span_propagation(py::module_& m) {
    // The signatures are written out in the docstrings (see TaylorPropagator); the text after
    // them is the description table's, which the build writes into api_docstrings.hpp.
    py::options options;
    options.disable_function_signatures();

    m.def("propagate", &propagate, py::arg("y0_cart"), py::arg("t"), py::arg("J2"),
          py::arg("Re"), py::arg("mu"), py::arg("order") = py::none(), py::arg("tol") = 1e-6,
          py::arg("progress") = py::none(), py::arg("return_info") = false,
          "propagate(y0_cart: numpy.typing.ArrayLike, t: numpy.typing.ArrayLike, J2: "
          "typing.SupportsFloat | typing.Sequence[typing.SupportsFloat] | "
          "numpy.typing.NDArray[numpy.float64], Re: typing.SupportsFloat, mu: "
          "typing.SupportsFloat, order: "
          "typing.SupportsIndex | None = None, tol: typing.SupportsFloat = 1e-06, progress: "
          "typing.Any = None, return_info: bool = False) -> "
          "typing.Any\n\n" KELVANE_DOC_orbfast_propagate);
    m.def("propagate_many", &propagate_many, py::arg("Y0_cart"), py::arg("t"), py::arg("J2"),
          py::arg("Re"), py::arg("mu"), py::arg("order") = py::none(), py::arg("tol") = 1e-6,
          py::arg("transition") = false, py::arg("threads") = py::none(),
          py::arg("return_status") = false, py::arg("progress") = py::none(),
          py::arg("return_info") = false,
          "propagate_many(Y0_cart: numpy.typing.ArrayLike, t: numpy.typing.ArrayLike, J2: "
          "typing.SupportsFloat | typing.Sequence[typing.SupportsFloat] | "
          "numpy.typing.NDArray[numpy.float64], Re: typing.SupportsFloat, mu: "
          "typing.SupportsFloat, order: "
          "typing.SupportsIndex | None = None, tol: typing.SupportsFloat = 1e-06, transition: "
          "bool = False, threads: typing.SupportsIndex | None = None, return_status: bool = "
          "False, progress: typing.Any = None, return_info: bool = False) -> "
          "typing.Any\n\n" KELVANE_DOC_orbfast_propagate_many);
}

}  // namespace kelvane_core::bindings
