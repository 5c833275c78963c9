// Per-offset evaluation of a prepared first-order record: the propagated GEqOE state and
// the entries of its transition matrix at one normalised offset. Shared by the GEqOE and
// the Cartesian evaluations so that both see exactly the same values.
#pragma once

#include "orbfast/kernels/lanes.hpp"
#include "orbfast/taylor/prepared_coefficients.hpp"

namespace kelvane_core::geqoe {

class FirstOrderEvaluation {
public:
    explicit FirstOrderEvaluation(const PreparedTaylorCoefficients& record)
        : T_(record.time_unit),
          y_(record.first_order.y_norm),
          rate_(record.first_order.rates),
          R_(record.first_order.rate_jacobian),
          nu_(record.first_order.y_norm[0] / record.time_unit) {}

    double time_unit() const { return T_; }

    // The normalised offset: a true division by T, not a product with 1/T.
    double tau(double dt) const { return dt / T_; }

    // row[6] = (nu, q1, q2, p1, p2, L) at the offset; nu is constant. V is double, or
    // Lanes<4> for four offsets in lockstep.
    template <class V>
    void state(const V& tau, V* row) const {
        row[0] = lanes::splat<V>(nu_);
        row[1] = rate_[0] * tau + y_[1];
        row[2] = rate_[1] * tau + y_[2];
        row[3] = rate_[2] * tau + y_[3];
        row[4] = rate_[3] * tau + y_[4];
        row[5] = rate_[4] * tau + y_[5];
    }

    // Entry (i, j) of the transition matrix at the offset. nu is constant, so its row is
    // (1, 0, 0, 0, 0, 0); every other row is I + tau * d(rate)/d(element), with the nu
    // column scaled back from d/d(nu_bar) to d/d(nu).
    template <class V>
    V transition(int i, int j, const V& tau) const {
        if (i == 0) {
            return lanes::splat<V>(j == 0 ? 1.0 : 0.0);
        }
        const double Rij = rate_jacobian(i, j);
        if (j == 0) {
            return (Rij * tau) * T_;
        }
        if (j == i) {
            return Rij * tau + 1.0;
        }
        return Rij * tau;
    }

    // d(rate of element i)/d(element j) for i = 1..5, in state order.
    double rate_jacobian(int i, int j) const { return R_[(i - 1) * 6 + kRateColumn[j]]; }

private:
    // rate_jacobian column of each state element: state order is (nu, q1, q2, p1, p2, L),
    // the Jacobian's columns are (nu_bar, L, q1, q2, p1, p2).
    static constexpr int kRateColumn[6] = {0, 2, 3, 4, 5, 1};

    double T_;
    const double* y_;
    const double* rate_;
    const double* R_;
    double nu_;
};

}  // namespace kelvane_core::geqoe
