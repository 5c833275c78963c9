// Module definition of derivfast: thin wrappers that check sizes, answer inputs too short
// for any order, pick the result form and hand raw buffers to the derivative kernels.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <stdexcept>
#include <utility>

#include "common/numpy_arrays.hpp"
#include "derivfast/inverse.hpp"
#include "derivfast/product.hpp"

namespace py = pybind11;
namespace kd = kelvane_core::derivatives;

namespace {

// Array arguments are read flattened, so their shape does not matter.
using kelvane_core::arrays::aligned_input;
using kelvane_core::arrays::InArray;
using kelvane_core::arrays::OutArray;
using kelvane_core::arrays::result_array;

void check_sizes(const InArray& a_vector, const InArray& a_d_vector) {
    if (a_vector.size() != a_d_vector.size()) {
        throw std::runtime_error("Array sizes must match");
    }
}

// Runs `kernel(out, do_one)` on one stack slot in single-value mode, returned as a float,
// or on a new array of `length` that the kernel fills completely in series mode. If the
// kernel throws, that array is simply dropped, so no partial result escapes.
template <typename Kernel>
py::object evaluate(std::size_t length, bool do_one, Kernel&& kernel) {
    if (do_one) {
        double value = 0.0;
        kernel(&value, true);
        return py::float_(value);
    }
    OutArray out = result_array({static_cast<py::ssize_t>(length)});
    kernel(out.mutable_data(), false);
    return std::move(out);
}

// The inverse needs a0 for every order, so an empty series has nothing to return but 0.0.
template <typename Kernel>
py::object inverse_result(std::size_t n, bool do_one, Kernel&& kernel) {
    if (n == 0) {
        return py::float_(0.0);
    }
    return evaluate(n, do_one, kernel);
}

// Order k of a*a' needs a(k+1): n elements give n-1 orders, and fewer than two give none.
template <typename Kernel>
py::object product_result(std::size_t n, bool do_one, Kernel&& kernel) {
    if (n < 2) {
        if (do_one) {
            return py::float_(0.0);
        }
        return result_array({0});
    }
    return evaluate(n - 1, do_one, kernel);
}

py::object derivatives_of_inverse(InArray a_vector, bool do_one) {
    a_vector = aligned_input(std::move(a_vector));
    const double* a = a_vector.data();
    const auto n = static_cast<std::size_t>(a_vector.size());
    return inverse_result(n, do_one, [&](double* out, bool one) {
        kd::derivatives_of_inverse_kernel(a, out, n, one);
    });
}

py::object derivatives_of_inverse_wrt_param(InArray a_vector, InArray a_d_vector, bool do_one) {
    a_vector = aligned_input(std::move(a_vector));
    a_d_vector = aligned_input(std::move(a_d_vector));
    check_sizes(a_vector, a_d_vector);
    const double* a = a_vector.data();
    const double* d = a_d_vector.data();
    const auto n = static_cast<std::size_t>(a_vector.size());
    return inverse_result(n, do_one, [&](double* out, bool one) {
        kd::derivatives_of_inverse_wrt_param_kernel(a, d, out, n, one);
    });
}

py::object derivatives_of_product(InArray a_vector, bool do_one) {
    a_vector = aligned_input(std::move(a_vector));
    const double* a = a_vector.data();
    const auto n = static_cast<std::size_t>(a_vector.size());
    return product_result(n, do_one, [&](double* out, bool one) {
        kd::derivatives_of_product_kernel(a, out, n, one);
    });
}

py::object derivatives_of_product_wrt_param(InArray a_vector, InArray a_d_vector, bool do_one) {
    a_vector = aligned_input(std::move(a_vector));
    a_d_vector = aligned_input(std::move(a_d_vector));
    check_sizes(a_vector, a_d_vector);
    const double* a = a_vector.data();
    const double* d = a_d_vector.data();
    const auto n = static_cast<std::size_t>(a_vector.size());
    return product_result(n, do_one, [&](double* out, bool one) {
        kd::derivatives_of_product_wrt_param_kernel(a, d, out, n, one);
    });
}

}  // namespace

PYBIND11_MODULE(derivfast, m) {
    m.doc() = "C++ accelerated mathematical utility functions";
    // The distribution's version, from pyproject.toml through the build.
    m.attr("__version__") = KELVANE_VERSION;

    m.def("derivatives_of_inverse", &derivatives_of_inverse, py::arg("a_vector"),
          py::arg("do_one") = false,
          "Computes the derivatives of the inverse of a scalar function");
    m.def("derivatives_of_inverse_wrt_param", &derivatives_of_inverse_wrt_param,
          py::arg("a_vector"), py::arg("a_d_vector"), py::arg("do_one") = false,
          "Computes the partial derivatives of the derivatives of f(t) = 1/a(t)");
    m.def("derivatives_of_product", &derivatives_of_product, py::arg("a_vector"),
          py::arg("do_one") = false, "Computes derivatives of the product f(t) = a(t) * a'(t)");
    m.def("derivatives_of_product_wrt_param", &derivatives_of_product_wrt_param,
          py::arg("a_vector"), py::arg("a_d_vector"), py::arg("do_one") = false,
          "Computes the partial derivatives of the derivatives of f(t) = a(t) * a'(t)");
}
