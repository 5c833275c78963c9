#include "orbfast/bindings/coefficient_handle.hpp"

#include <cstring>
#include <stdexcept>
#include <utility>

namespace kelvane_core::bindings {

void release_coefficient_holder(void* holder) { delete static_cast<RecordPtr*>(holder); }

py::capsule make_coefficient_handle(RecordPtr record) {
    // The holder stays owned here until the capsule exists with its name, pointer and
    // deleter; if the interpreter fails part-way, nothing is leaked.
    std::unique_ptr<RecordPtr> holder(new RecordPtr(std::move(record)));
    py::capsule handle(holder.get(), kCoefficientCapsuleName, &release_coefficient_holder);
    holder.release();
    return handle;
}

RecordPtr coefficients_from_handle(const py::object& coeffs) {
    PyObject* obj = coeffs.ptr();
    const char* name = PyCapsule_GetName(obj);
    if (name == nullptr && PyErr_Occurred()) {
        throw py::error_already_set();  // not a capsule: ValueError, unchanged
    }
    if (name == nullptr || std::strcmp(name, kCoefficientCapsuleName) != 0) {
        throw std::runtime_error("Invalid coefficient object capsule.");
    }
    auto* holder = static_cast<RecordPtr*>(PyCapsule_GetPointer(obj, name));
    if (holder == nullptr) {
        throw py::error_already_set();
    }
    if (!*holder) {
        throw std::runtime_error("Coefficient capsule is null.");
    }
    return *holder;
}

}  // namespace kelvane_core::bindings
