// Registration of orbfast.TaylorPropagator.
#pragma once

#include <pybind11/pybind11.h>

namespace kelvane_core::bindings {

// register_taylor_propagator - add the class to the module `m`.
void register_taylor_propagator(pybind11::module_& m);

}  // namespace kelvane_core::bindings
