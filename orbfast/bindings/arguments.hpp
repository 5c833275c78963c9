// Argument checks of the classes and functions that check their own arguments
// (TaylorPropagator, propagate, propagate_many), so that every error names the argument
// it is about.
#pragma once

#include <string>

#include <pybind11/pybind11.h>

#include "common/numpy_arrays.hpp"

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

// The order of an expansion: an integer (or an object with __index__, not a bool or a
// float) from 1 to the highest order, else a TypeError or ValueError naming `order`.
int order_argument(const py::object& obj);

}  // namespace kelvane_core::bindings::arguments
