// Registration of orbfast.propagate and orbfast.propagate_many.
#pragma once

#include <pybind11/pybind11.h>

namespace kelvane_core::bindings {

// register_span_propagation - add both functions to the module `m`.
void register_span_propagation(pybind11::module_& m);

}  // namespace kelvane_core::bindings
