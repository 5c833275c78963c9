// Result arrays made straight by NumPy's array constructor.
#pragma once

#include <cstddef>
#include <initializer_list>

#include "orbfast/bindings/functions.hpp"

namespace kelvane_core::bindings {

// result_array - a new, uninitialised, C-contiguous float64 array of the given shape.
//
// It is the array OutArray(shape) makes (NumPy allocates it, C-order strides, owns its
// data), made with one call into NumPy and no heap-allocated shape and stride vectors,
// which on a single-state call cost about as much as the kernel. A NumPy error
// propagates as the Python error it set.
inline OutArray result_array(std::initializer_list<py::ssize_t> shape) {
    auto& api = py::detail::npy_api::get();
    Py_intptr_t dims[4];
    int nd = 0;
    for (const py::ssize_t extent : shape) {
        dims[nd++] = static_cast<Py_intptr_t>(extent);
    }
    // The descriptor reference is stolen by the constructor, also when it fails.
    PyObject* descr = api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_);
    if (descr == nullptr) {
        throw py::error_already_set();
    }
    PyObject* arr = api.PyArray_NewFromDescr_(api.PyArray_Type_, descr, nd, dims, nullptr,
                                              nullptr, 0, nullptr);
    if (arr == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<OutArray>(arr);
}

}  // namespace kelvane_core::bindings
