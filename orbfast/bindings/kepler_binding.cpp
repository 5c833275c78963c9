#include <stdexcept>
#include <utility>

#include "orbfast/bindings/functions.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::bindings {

using arrays::aligned_input;
using arrays::result_array;

OutArray solve_kep_gen(InArray Lr, InArray p1, InArray p2, double tol, int max_iter) {
    Lr = aligned_input(std::move(Lr));
    p1 = aligned_input(std::move(p1));
    p2 = aligned_input(std::move(p2));
    // Element counts must agree; shapes need not (everything is read flattened).
    const auto n = Lr.size();
    if (p1.size() != n || p2.size() != n) {
        throw std::runtime_error("Lr, p1, p2 must have the same length");
    }
    OutArray K = result_array({n});
    // The result doubles as the iteration buffer.
    geqoe::solve_kep_gen_kernel(Lr.data(), p1.data(), p2.data(), K.mutable_data(),
                                static_cast<std::size_t>(n), tol, max_iter);
    return K;
}

}  // namespace kelvane_core::bindings
