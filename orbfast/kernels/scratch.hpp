// Scratch storage of a kernel for one call.
#pragma once

#include <cstddef>
#include <memory>

namespace kelvane_core::geqoe {

// Scratch<Inline> - n uninitialised doubles: on the stack while n <= Inline, so that a
// call on a handful of states allocates nothing, else one heap block. Every slot must
// be written before it is read.
template <std::size_t Inline>
class Scratch {
public:
    explicit Scratch(std::size_t n) : heap_(n > Inline ? new double[n] : nullptr) {}
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    double* get() { return heap_ ? heap_.get() : local_; }

private:
    double local_[Inline];
    std::unique_ptr<double[]> heap_;
};

}  // namespace kelvane_core::geqoe
