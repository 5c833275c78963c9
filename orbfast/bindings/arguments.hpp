// Argument checks of the classes and functions that check their own arguments
// (TaylorPropagator, propagate, propagate_many, the orbit helpers), so that every error
// names the argument it is about. Every such check lives here; the bindings only call them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "common/numpy_arrays.hpp"
#include "orbfast/engine/zonal_model.hpp"
#include "orbfast/kernels/classical_elements.hpp"

namespace kelvane_core::bindings::arguments {

namespace py = pybind11;

// "(N, 6)" or "(6,)": the shape of `a` as NumPy prints it.
std::string shape_text(const py::array& a);

// The name of the type of `obj`, for error messages.
std::string type_name(const py::handle& obj);

// A float64 array made from `obj` as NumPy would (any numeric array-like), aligned, or a
// TypeError naming the argument. Masked arrays (whose mask NumPy's conversion would drop)
// and object arrays (whose elements it would convert one by one, whatever they are) are
// refused with a TypeError too.
arrays::InArray float_array(const py::object& obj, const char* name);

// A single state of shape (6,), or a ValueError naming the argument.
arrays::InArray state_argument(const py::object& obj, const char* name);

// A 1-D array of times or offsets, or a ValueError naming the argument; with `finite`,
// also a ValueError for a NaN or infinite entry.
arrays::InArray times_argument(const py::object& obj, const char* name, bool finite);

// A real number (anything float() takes without a string), or a TypeError naming it.
double real_argument(const py::object& obj, const char* name);

// The model parameters, in the order every call takes them.
struct ModelParameters {
    double J2;
    double Re;
    double mu;
};

// J2, Re and mu as real_argument() takes them, each checked before the next is read: a
// ValueError naming the parameter for a non-finite J2, and for an Re or mu that is not
// positive and finite ("Re must be a positive finite length, got -1.0").
ModelParameters model_arguments(const py::object& J2, const py::object& Re,
                                const py::object& mu);

// The model of propagate and propagate_many: J2 as model_arguments() takes it, or a
// sequence (J2, J3, ..., Jn) of the zonal coefficients to degree n = 2..8 (a list, tuple or
// 1-D array); a TypeError or ValueError naming J2 (and the entry) otherwise.
geqoe::ZonalModel zonal_model_arguments(const py::object& J, const py::object& Re,
                                        const py::object& mu);

// The order of an expansion: an integer (or an object with __index__, not a bool or a
// float) from 1 to the highest order, else a TypeError or ValueError naming `order`.
int order_argument(const py::object& obj);

// tol of the span propagation: a positive finite length, else a ValueError naming it.
double tol_argument(const py::object& obj);

// threads of propagate_many: None for the cores the caller may run on (its CPU affinity,
// as os.process_cpu_count() counts them), else an integer from 1 to 4096; a TypeError or
// ValueError naming it otherwise.
unsigned threads_argument(const py::object& obj);

// The number of rows of `a`, rows of six: (N, 6), or one (6,) as N = 1; a ValueError
// naming it ("<name> must be <what> of shape (N, 6) or (6,), got shape ...") otherwise.
py::ssize_t rows_of_six(const arrays::InArray& a, const char* name, const char* what);

// mu of the orbit helpers: a positive finite gravitational parameter, else a ValueError.
double mu_argument(const py::object& obj);

// anomaly of the element conversions: 'mean', 'eccentric' or 'true'; a TypeError for a
// non-str, a ValueError for another string.
geqoe::AnomalyKind anomaly_argument(const py::object& obj);

// The shape of `a`, whose last `tail` dimensions must each be 6 (a ValueError naming it,
// "<name> must be <what>, got shape ...", otherwise), and in *count the number of its
// leading entries.
std::vector<py::ssize_t> trailing_six(const arrays::InArray& a, const char* name, int tail,
                                      const char* what, std::size_t* count);

// y_ref of the RTN helpers: reference states of shape lead + (6,), one per entry `of` the
// quantity they rotate; a ValueError naming y_ref otherwise.
arrays::InArray reference_argument(const py::object& obj, const std::vector<py::ssize_t>& lead,
                                   const char* of);

}  // namespace kelvane_core::bindings::arguments
