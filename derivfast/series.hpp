// What the four derivative kernels share: how many orders they implement, the messages
// they refuse longer inputs with, and the one driver that turns an input length and the
// do_one flag into order evaluations.
#pragma once

#include <cstddef>
#include <stdexcept>

namespace kelvane_core::derivatives {

// Orders 0 .. 4 of f, for 1/a and for a*a' alike.
inline constexpr std::size_t kOrderCount = 5;

// The texts a kernel throws when its input supports more orders than kOrderCount.
// They are public: Python callers get them verbatim as the RuntimeError message and the
// tests pin them word for word, so they must not be reworded, even where they disagree
// with each other about what "order" counts.
struct LimitMessages {
    const char* single_value;  // do_one=True
    const char* series;        // do_one=False
};

inline constexpr LimitMessages kInverseLimits{
    "Derivatives of inverse beyond 4th order not implemented for do_one=True.",
    "Derivatives of inverse beyond 4th order not implemented for do_one=False.",
};
inline constexpr LimitMessages kInverseWrtParamLimits{
    "Only up to 4th-order available",
    "Beyond 4th order not implemented.",
};
inline constexpr LimitMessages kProductLimits{
    "Derivatives of product beyond 5th order not implemented.",
    "Derivatives of product beyond 5th order not implemented.",
};
inline constexpr LimitMessages kProductWrtParamLimits{
    "Partials of product derivatives beyond 5th order not implemented.",
    "Partials of product derivatives beyond 5th order not implemented.",
};

// evaluate_series - evaluate the orders an input supports, in either mode.
//
// Given:  orders   number of orders the input supports, at least 1 (the module answers
//                  inputs too short for any order without calling a kernel)
//         do_one   true: only order orders-1; false: orders 0 .. orders-1
//         limits   the calling kernel's messages
//         order    order(k) returns the value of order k, for k < kOrderCount
// Returned:
//         out      do_one: out[0]; otherwise out[0 .. min(orders, kOrderCount)-1]
//
// Notes:
//  1. More than kOrderCount orders throws std::runtime_error: do_one writes nothing, the
//     series form throws after out[0] .. out[kOrderCount-1] are stored. Either way the
//     module drops the result, so the caller sees the message and no values.
//  2. Each order is evaluated on its own; nothing is carried from one order to the next.
template <typename Order>
void evaluate_series(std::size_t orders, bool do_one, const LimitMessages& limits, double* out,
                     Order&& order) {
    if (do_one) {
        if (orders > kOrderCount) {
            throw std::runtime_error(limits.single_value);
        }
        out[0] = order(orders - 1);
        return;
    }
    const std::size_t stored = orders < kOrderCount ? orders : kOrderCount;
    for (std::size_t k = 0; k < stored; ++k) {
        out[k] = order(k);
    }
    if (orders > kOrderCount) {
        throw std::runtime_error(limits.series);
    }
}

}  // namespace kelvane_core::derivatives
