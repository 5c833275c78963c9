#include "orbfast/taylor/taylor_series.hpp"

#include <stdexcept>

#include "orbfast/kernels/normalised_units.hpp"
#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/taylor/first_order_terms.hpp"
#include "orbfast/taylor/j2_rates.hpp"
#include "orbfast/taylor/jet.hpp"

namespace kelvane_core::geqoe {

namespace {

// Column of the stored partials for each direction of the jets: the jets differentiate
// in state order (nu_bar, q1, q2, p1, p2, lambda), the stored partials have the column
// order of the first-order rate Jacobian (nu_bar, L, q1, q2, p1, p2).
constexpr int kColumn[6] = {0, 2, 3, 4, 5, 1};

// Nodes one pass creates: 6 inputs, 3 for the Kepler equation, about 110 for the rates.
constexpr int kTapeCapacity = 192;

}  // namespace

std::unique_ptr<jet::Tape> make_series_tape() {
    return std::make_unique<jet::Tape>(kMaxTaylorOrder + kTruncationOrders, kTapeCapacity);
}

void taylor_series(const double* y, int order, double J2, double Re, double mu,
                   TaylorSeries& out, bool partials) {
    jet::Tape tape(order + kTruncationOrders, kTapeCapacity);
    taylor_series(y, order, J2, Re, mu, out, partials, tape);
}

void taylor_series(const double* y, int order, double J2, double Re, double mu,
                   TaylorSeries& out, bool partials, jet::Tape& tape) {
    using jet::Coef;
    using jet::Jet;
    const int last = order + kTruncationOrders;
    if (tape.max_order() < last) {
        throw std::logic_error("series tape too short for the order");
    }
    const double T = time_unit(Re, mu);
    const double A = J2 * 0.5;

    out.order = order;
    out.T = T;
    out.y0[0] = y[0] * T;
    out.y0[1] = y[1];
    out.y0[2] = y[2];
    out.y0[3] = y[3];
    out.y0[4] = y[4];
    out.y0[5] = reduce_longitude(y[5]);

    // Pass k makes coefficient k of every quantity, hence of the rates, hence
    // coefficient k + 1 of the state. Partials are needed up to the propagator's order.
    const int with_partials = partials ? order : 0;
    for (int k = 0; k < last; ++k) {
        tape.begin_pass(k, k < with_partials);
        Jet in[6];
        for (int e = 0; e < 6; ++e) {
            in[e] = jet::make_node(tape);
            Coef& c = tape.node(in[e].id)[k];
            if (k == 0) {
                c.v = out.y0[e];
                for (int j = 0; j < jet::kDirections; ++j) c.d[j] = j == e ? 1.0 : 0.0;
            } else if (e == 0) {
                // nu is a constant of the J2 motion.
                c.v = 0.0;
                for (int j = 0; j < jet::kDirections; ++j) c.d[j] = 0.0;
            } else {
                c.v = out.value[(k - 1) * 6 + e];
                if (k <= with_partials) {
                    for (int j = 0; j < jet::kDirections; ++j) {
                        c.d[j] = out.partial[(k - 1) * 30 + (e - 1) * 6 + kColumn[j]];
                    }
                }
            }
        }
        const jet::KeplerJets kep = jet::kepler(in[5], in[3], in[4]);
        J2RateTerms<Jet> t;
        j2_rate_terms(in[0], in[1], in[2], in[3], in[4], kep.sK, kep.cK, A, t);

        // y_{k+1} = rate_k / (k + 1).
        const double div = k + 1.0;
        double* value = out.value + k * 6;
        value[0] = 0.0;
        for (int e = 1; e < 6; ++e) {
            const Coef& rate = t.rate[e - 1].c()[k];
            value[e] = rate.v / div;
            if (k < with_partials) {
                for (int j = 0; j < jet::kDirections; ++j) {
                    out.partial[k * 30 + (e - 1) * 6 + kColumn[j]] = rate.d[j] / div;
                }
            }
        }
    }

    // Order 1 takes the hand-derived first-order rate Jacobian, so that the order-1 map
    // and its transition matrix are those of the first-order propagation to the bit.
    // (Its values are already the same: coefficient 0 of each jet operation is the one
    // double operation.)
    if (!partials) {
        return;
    }
    FirstOrderTerms first;
    compute_first_order_terms(y, J2, Re, mu, first);
    for (int e = 0; e < 30; ++e) {
        out.partial[e] = first.rate_jacobian[e];
    }
}

}  // namespace kelvane_core::geqoe
