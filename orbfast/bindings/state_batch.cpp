/*
 * Applies one shape rule to state arrays: (6,) is one state, (N, 6) is N states, any other shape
 * fails. classify_state_batch decides the case and counts the states, and the two checkers turn a
 * failing case into a std::runtime_error, one with messages that begin with the argument's name,
 * the other with fixed messages.
 */
#include "orbfast/bindings/state_batch.hpp"

#include <stdexcept>
#include <string>

namespace kelvane_core::bindings {

// *n is written only on ok, so a failing array leaves the caller's value, which both callers set
// to zero first.
BatchShape classify_state_batch(const InArray& a, std::size_t* n) {
    const auto ndim = a.ndim();
    if (ndim == 1) {
        if (a.shape(0) != 6) {
            return BatchShape::bad_1d;
        }
        *n = 1;
        return BatchShape::ok;
    }
    if (ndim == 2) {
        if (a.shape(1) != 6) {
            return BatchShape::bad_2d;
        }
        *n = static_cast<std::size_t>(a.shape(0));
        return BatchShape::ok;
    }
    return BatchShape::bad_ndim;
}

std::pair<std::size_t, const double*> validate_state_batch(const InArray& a, const char* name) {
    std::size_t n = 0;
    switch (classify_state_batch(a, &n)) {
        case BatchShape::ok:
            return {n, a.data()};
        case BatchShape::bad_1d:
            throw std::runtime_error(std::string(name) + ": 1-D input must have 6 elements");
        case BatchShape::bad_2d:
            throw std::runtime_error(std::string(name) + ": 2-D input must be (N, 6)");
        case BatchShape::bad_ndim:
            // Breaking out lets the throw after the switch cover bad_ndim and any value outside
            // the four enumerators.
            break;
    }
    throw std::runtime_error(std::string(name) + ": input must be 1-D or 2-D");
}

std::size_t conversion_state_batch(const InArray& a) {
    std::size_t n = 0;
    switch (classify_state_batch(a, &n)) {
        case BatchShape::ok:
            return n;
        case BatchShape::bad_1d:
            throw std::runtime_error("1-D input must have exactly 6 elements");
        case BatchShape::bad_2d:
            throw std::runtime_error("2-D input must have shape (N, 6)");
        case BatchShape::bad_ndim:
            break;
    }
    throw std::runtime_error("Input must be 1-D (6,) or 2-D (N, 6)");
}

}  // namespace kelvane_core::bindings
