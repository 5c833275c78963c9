// NumPy array helpers shared by the bindings of both modules (header-only; each module
// compiles its own copy, so neither links against the other).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

namespace kelvane_core::arrays {

namespace py = pybind11;

// Every array argument arrives as a C-contiguous float64 array (NumPy converts anything
// else before the body runs); every array result is created uninitialised.
using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using OutArray = py::array_t<double, py::array::forcecast>;

// aligned_input - `a` itself when its data is aligned for double, else an aligned copy.
//
// The argument conversion accepts a C-contiguous float64 array in place whatever its
// address, so a buffer read at an odd byte offset (np.frombuffer with an offset, a
// memory-mapped file, a packed record) arrives misaligned. The kernels read through
// double*, where a misaligned load is undefined behaviour, so such an input is copied
// byte for byte into a fresh NumPy array first; the values, and so the results, are the
// same bits.
inline InArray aligned_input(InArray a) {
    const void* data = static_cast<const py::array&>(a).data();
    if (reinterpret_cast<std::uintptr_t>(data) % alignof(double) == 0) {
        return a;
    }
    InArray copy(std::vector<py::ssize_t>(a.shape(), a.shape() + a.ndim()));
    std::memcpy(static_cast<py::array&>(copy).mutable_data(), data,
                static_cast<std::size_t>(a.nbytes()));
    return copy;
}

// result_array - a new, uninitialised, C-contiguous float64 array of the given shape
// (at most four extents).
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

}  // namespace kelvane_core::arrays
