// The coefficient handle: a capsule named "PreparedTaylorCoefficients" whose pointer is a
// heap-allocated std::shared_ptr<PreparedTaylorCoefficients> (the holder).
#pragma once

#include <memory>

#include <pybind11/pybind11.h>

#include "orbfast/taylor/prepared_coefficients.hpp"

namespace kelvane_core::bindings {

namespace py = pybind11;
using RecordPtr = std::shared_ptr<geqoe::PreparedTaylorCoefficients>;

// Capsule name shared by every handle; a static string, so it outlives the capsules.
inline constexpr const char* kCoefficientCapsuleName = "PreparedTaylorCoefficients";

// make_coefficient_handle - move `record` into a new holder owned by a new capsule.
// A Python error while the capsule is made propagates; the holder is then freed.
py::capsule make_coefficient_handle(RecordPtr record);

// coefficients_from_handle - one more strong reference to the record behind `coeffs`.
//
// Notes:
//  1. Not a capsule: the interpreter's ValueError from the name query, unchanged.
//  2. A capsule without this exact name: std::runtime_error
//     "Invalid coefficient object capsule.".
//  3. A holder holding no record: std::runtime_error "Coefficient capsule is null.".
RecordPtr coefficients_from_handle(const py::object& coeffs);

// release_coefficient_holder - the capsule's deleter; null does nothing.
void release_coefficient_holder(void* holder);

}  // namespace kelvane_core::bindings
