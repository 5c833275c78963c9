// Jet: a truncated power series in normalised time whose coefficients carry their first
// partial derivatives with respect to the six initial elements (Taylor-mode arithmetic).
//
// A formula written as a template on its value type (j2_rates.hpp) runs on Jet unchanged.
// The series are built one order per pass over that same straight-line code: pass k
// computes coefficient k of every intermediate quantity from coefficients 0..k of its
// operands, all of which the pass has already made. Each operation therefore owns one
// node of a tape, found again in later passes by its position in the sequence of
// operations (the code has no data-dependent branches, so the sequence is the same in
// every pass). Order n costs O(n^2) per operation instead of the O(n^3) of re-running the
// code on longer and longer series.
//
// Coefficient 0 of every operation is computed with the same single IEEE operation the
// double code performs (a0*b0, a0/b0, sqrt(a0), pow(a0, e), ...), so the order-0 part of
// a Jet computation reproduces the double computation to the last bit.
#pragma once

#include <cmath>
#include <cstddef>
#include <memory>
#include <stdexcept>

namespace kelvane_core::geqoe::jet {

// Partials are taken with respect to the six initial elements.
inline constexpr int kDirections = 6;

// One coefficient: its value and d(value)/d(initial element j).
struct Coef {
    double v;
    double d[kDirections];
};

// The nodes of one series computation: `capacity` nodes of orders 0..max_order each,
// coefficient k of node i at node(i)[k]. One allocation, left uninitialised: every
// coefficient is written by its pass before any later pass reads it.
class Tape {
public:
    Tape(int max_order, int capacity);

    // Start pass k: node positions restart at 0. Without partials only the values of the
    // coefficients are computed (the partials of this order are left unspecified).
    void begin_pass(int k, bool partials) {
        k_ = k;
        partials_ = partials;
        next_ = 0;
    }
    int k() const { return k_; }
    bool partials() const { return partials_; }
    int max_order() const { return static_cast<int>(stride_) - 1; }

    // The next node of this pass, in program order.
    int next_node() {
        if (next_ >= capacity_) {
            throw std::logic_error("jet tape capacity exceeded");
        }
        return next_++;
    }
    Coef* node(int id) { return data_ + static_cast<std::size_t>(id) * stride_; }
    const Coef* node(int id) const { return data_ + static_cast<std::size_t>(id) * stride_; }

private:
    int k_ = 0;
    bool partials_ = true;
    int next_ = 0;
    int capacity_;
    std::size_t stride_;
    std::unique_ptr<Coef[]> storage_;
    Coef* data_;
};

// A series value: a node of a tape. Copies refer to the same node.
struct Jet {
    Tape* tape;
    int id;
    const Coef* c() const { return tape->node(id); }
};

// A new node of `tape` for this pass (an input whose coefficient k the caller writes).
inline Jet make_node(Tape& tape) { return Jet{&tape, tape.next_node()}; }

// ---- operations; each computes coefficient k = tape.k() of a new node ---------------

Jet operator+(const Jet& a, const Jet& b);
Jet operator-(const Jet& a, const Jet& b);
Jet operator*(const Jet& a, const Jet& b);
Jet operator/(const Jet& a, const Jet& b);
Jet operator-(const Jet& a);

Jet operator+(const Jet& a, double b);
Jet operator+(double a, const Jet& b);
Jet operator-(const Jet& a, double b);
Jet operator-(double a, const Jet& b);
Jet operator*(const Jet& a, double b);
Jet operator*(double a, const Jet& b);
Jet operator/(const Jet& a, double b);
Jet operator/(double a, const Jet& b);

Jet sqrt(const Jet& a);
Jet pow(const Jet& a, double e);

// sincos - s = sin a and c = cos a (coefficient 0 from std::sin and std::cos, as the
// double code calls them).
void sincos(const Jet& a, Jet& s, Jet& c);

// kepler - the generalised eccentric longitude K of lam = K + p1 cos K - p2 sin K, with
// sin K and cos K, as series. Coefficient 0 of K comes from solve_kepler_safeguarded
// (the same sweeps as every other solve of one state, and its non-convergence error
// outside the elliptic domain); every higher coefficient is solved exactly from the
// differentiated equation.
struct KeplerJets {
    Jet K, sK, cK;
};
KeplerJets kepler(const Jet& lam, const Jet& p1, const Jet& p2);

}  // namespace kelvane_core::geqoe::jet
