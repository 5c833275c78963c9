// Aligned array inputs for the kernels.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "orbfast/bindings/functions.hpp"

namespace kelvane_core::bindings {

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

}  // namespace kelvane_core::bindings
