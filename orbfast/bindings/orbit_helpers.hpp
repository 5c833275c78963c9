// Registration of the helpers around the propagation: classical elements, covariance
// propagation, the RTN frame, the status enum and the Earth's constants.
#pragma once

#include <pybind11/pybind11.h>

namespace kelvane_core::bindings {

// register_orbit_helpers - add orbfast.elements_to_cartesian, cartesian_to_elements,
// propagate_covariance, rtn_difference, rtn_covariance, Status, Body and EARTH to `m`.
void register_orbit_helpers(pybind11::module_& m);

}  // namespace kelvane_core::bindings
