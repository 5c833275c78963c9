// The Cartesian image of a propagator's GEqOE polynomial as a polynomial of its own, with
// its partials: evaluating it costs a Horner sum per component and matrix entry instead
// of a Kepler solve, a conversion, a Jacobian and two matrix products per offset.
#pragma once

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/taylor/taylor_series.hpp"

namespace kelvane_core::geqoe {

// Degree of the Cartesian polynomial. The Cartesian motion itself oscillates with the
// orbit, so it needs more terms than the slowly varying elements.
inline constexpr int kCartesianDegree = 24;

// Coefficients in normalised time tau = dt/T, components in physical units.
//
//  window          the polynomial stands for the Cartesian map for |tau| <= window: its
//                  first omitted terms are below 1e-15 of the state there
//  value           value[k*6 + c]: coefficient k = 0..kCartesianDegree of component c
//                  (x, y, z, vx, vy, vz)
//  partial         partial[k*36 + i*6 + j]: d(coefficient k of component i)/d(initial
//                  component j) of the initial state in the propagator's own form
struct CartesianSeries {
    double window;
    double value[(kCartesianDegree + 1) * 6];
    double partial[(kCartesianDegree + 1) * 36];
};

// cartesian_series - the Taylor polynomial of the Cartesian form of the GEqOE polynomial
// `s` (model J2, Re, mu), with partials with respect to the initial GEqOE elements, or to
// the initial Cartesian state when P0 = d(GEqOE)/d(Cartesian) at it (row-major) is given.
//
// Notes:
//  1. Exact Taylor-mode arithmetic on the GEqOE-to-Cartesian map, fed the truncated GEqOE
//     polynomial (its coefficients beyond the propagator's order are zero).
//  2. Throws the Kepler non-convergence error (count 1000) of the initial state, which
//     only a state outside the elliptic domain can have.
void cartesian_series(const TaylorSeries& s, double J2, double Re, double mu, const double* P0,
                      CartesianSeries& out);

// The polynomial's states and transition rows for tiles::evaluate(), at normalised offsets
// tau = dt/T inside its window.
class CartesianEvaluation {
public:
    CartesianEvaluation(const CartesianSeries& s, double T) : s_(s), T_(T) {}

    double tau(double dt) const { return dt / T_; }

    // out[j] = component j of the state (r = -1) or entry (r, j) of the transition matrix,
    // each as (...(c_m tau + c_{m-1}) tau + ...) tau + c_0; the six advance together only
    // so that their independent chains of operations overlap.
    template <class V>
    KELVANE_ALWAYS_INLINE void row(int r, const V& tau, V* out) const {
        const int stride = r < 0 ? 6 : 36;
        const double* c = r < 0 ? s_.value : s_.partial + r * 6;
        constexpr int m = kCartesianDegree;
        for (int j = 0; j < 6; ++j) out[j] = c[m * stride + j] * tau + c[(m - 1) * stride + j];
        for (int k = m - 2; k >= 0; --k) {
            for (int j = 0; j < 6; ++j) out[j] = out[j] * tau + c[k * stride + j];
        }
    }

private:
    const CartesianSeries& s_;
    double T_;
};

}  // namespace kelvane_core::geqoe
