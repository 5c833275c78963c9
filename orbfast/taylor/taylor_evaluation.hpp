// Evaluation of staged Taylor coefficients of any order at time offsets: the propagated
// GEqOE state and the entries of its transition matrix. One home for the first-order
// record and for the propagator of any order, so that both see exactly the same values
// and order 1 of either is the same arithmetic.
#pragma once

#include <cstddef>

#include "orbfast/kernels/lanes.hpp"

namespace kelvane_core::geqoe {

// The coefficients as the evaluation reads them, all in normalised units (length Re,
// time T, mu = 1; tau = dt/T).
//
//  y0[6]            order-0 coefficients (nu*T, q1, q2, p1, p2, lambda), lambda reduced
//  value[n*6]       value[(k-1)*6 + e]: coefficient k = 1..n of element e, state order
//                   (element 0, nu, is constant: its entries are never read)
//  partial[n*30]    partial[(k-1)*30 + (i-1)*6 + c]: d(coefficient k of element i)/
//                   d(initial element c) for i = 1..5, the columns c in the order
//                   (nu_bar, L, q1, q2, p1, p2) of the first-order rate Jacobian; the
//                   order-0 partials are the identity and are not stored
struct TaylorCoefficientView {
    int order;
    double T;
    const double* y0;
    const double* value;
    const double* partial;
};

class TaylorEvaluation {
public:
    explicit TaylorEvaluation(const TaylorCoefficientView& c)
        : n_(c.order),
          T_(c.T),
          y0_(c.y0),
          value_(c.value),
          partial_(c.partial),
          nu_(c.y0[0] / c.T) {}

    int order() const { return n_; }

    // The normalised offset: a true division by T, not a product with 1/T.
    double tau(double dt) const { return dt / T_; }

    // row[6] = (nu, q1, q2, p1, p2, L) at the offset, in physical units; nu is constant
    // and L is not reduced. V is double, or lanes::Lanes<W> or lanes::Packed<W> for
    // offsets in lockstep.
    template <class V>
    KELVANE_ALWAYS_INLINE void state(const V& tau, V* row) const {
        static constexpr int kElements[5] = {1, 2, 3, 4, 5};
        V acc[5];
        horner<5>(value_, 6, kElements, tau, acc);
        row[0] = lanes::splat<V>(nu_);
        for (int e = 1; e < 6; ++e) row[e] = acc[e - 1] + y0_[e];
    }

    // Row i of the transition matrix, out[j] = d(element i)/d(initial element j), state
    // order, physical units. The nu row is (1, 0, 0, 0, 0, 0); every other entry is the
    // identity plus the polynomial of its partials, whose nu column is scaled back from
    // d/d(nu_bar) to d/d(nu).
    template <class V>
    KELVANE_ALWAYS_INLINE void transition_row(int i, const V& tau, V* out) const {
        if (i == 0) {
            for (int j = 0; j < 6; ++j) out[j] = lanes::splat<V>(j == 0 ? 1.0 : 0.0);
            return;
        }
        V acc[6];
        horner<6>(partial_ + (i - 1) * 6, 30, kRateColumn, tau, acc);
        out[0] = acc[0] * T_;
        for (int j = 1; j < 6; ++j) out[j] = j == i ? acc[j] + 1.0 : acc[j];
    }

    // The state (r = -1) or transition row r at the offset, for tiles::evaluate().
    template <class V>
    KELVANE_ALWAYS_INLINE void row(int r, const V& tau, V* out) const {
        if (r < 0) {
            state(tau, out);
        } else {
            transition_row(r, tau, out);
        }
    }

    // Every state row and every transition run at the M offsets dt[M] (time unit of mu):
    // states[M*6] row-major, stm with entry [i][j][k] at (i*6 + j)*stride + k (stride >= M,
    // M for an array of its own).
    void evaluate(const double* dt, std::size_t M, double* states, double* stm,
                  std::size_t stride) const;

private:
    // acc[m] = sum over k = 1..n of c[(k-1)*stride + col[m]] tau^k for m < N, each as
    // (...((c_n tau + c_{n-1}) tau + ...) + c_1) tau; for n = 1 that is the single product
    // c_1*tau. The N sums go through the orders together only so that their independent
    // chains of operations overlap; each is the same sum on its own.
    template <int N, class V>
    KELVANE_ALWAYS_INLINE void horner(const double* c, int stride, const int* col, const V& tau,
                                      V* acc) const {
        const double* top = c + (n_ - 1) * stride;
        for (int m = 0; m < N; ++m) acc[m] = top[col[m]] * tau;
        for (int k = n_ - 1; k >= 1; --k) {
            const double* ck = c + (k - 1) * stride;
            for (int m = 0; m < N; ++m) acc[m] = (acc[m] + ck[col[m]]) * tau;
        }
    }

    // Column of the partials for each state element: the state order is (nu, q1, q2, p1,
    // p2, L), the partials' columns (nu_bar, L, q1, q2, p1, p2).
    static constexpr int kRateColumn[6] = {0, 2, 3, 4, 5, 1};

    int n_;
    double T_;
    const double* y0_;
    const double* value_;
    const double* partial_;
    double nu_;
};

}  // namespace kelvane_core::geqoe
