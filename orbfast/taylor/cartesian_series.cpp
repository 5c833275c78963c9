#include "orbfast/taylor/cartesian_series.hpp"

#include <algorithm>
#include <cmath>

#include "orbfast/kernels/geqoe2rv_state.hpp"
#include "orbfast/taylor/jet.hpp"

namespace kelvane_core::geqoe {

namespace {

// Column of the GEqOE partials for each jet direction (see taylor_series.cpp).
constexpr int kColumn[6] = {0, 2, 3, 4, 5, 1};

// Nodes one pass creates: 6 inputs, 3 for the Kepler equation, about 80 for the map.
constexpr int kTapeCapacity = 160;

// Orders past the degree whose values measure the polynomial's reach.
constexpr int kReachOrders = 2;

double norm3(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// The window of the Cartesian polynomial: the largest |tau| up to which, at both signs of
// tau, its first omitted terms stay below 1% of the propagation's own truncation error
// (the GEqOE polynomial's first omitted terms through d(Cartesian)/d(GEqOE) at the epoch),
// or below 1e-15 of the state where that error is smaller still. Within it the polynomial
// adds nothing that matters to what the conversion at each offset would give. It ends
// where the truncation error reaches 1% of the state, far past any useful offset, so that
// the conversion's own handling of elements outside the elliptic domain applies there.
double window(const TaylorSeries& s, const double* J0, const double* value,
              const double (*omitted)[6], const double (*omitted_partial)[36],
              const double* column_scale) {
    const double pos_size = norm3(value);
    const double vel_size = norm3(value + 3);
    const double row_scale[6] = {pos_size, pos_size, pos_size, vel_size, vel_size, vel_size};
    auto holds = [&](double tau) {
        for (const double t : {tau, -tau}) {
            double cart[6] = {0, 0, 0, 0, 0, 0};  // omitted Cartesian terms
            double elem[6] = {0, 0, 0, 0, 0, 0};  // omitted GEqOE terms
            double cart_power[kReachOrders];
            cart_power[0] = std::pow(t, kCartesianDegree + 1);
            for (int m = 1; m < kReachOrders; ++m) cart_power[m] = cart_power[m - 1] * t;
            for (int m = 0; m < kReachOrders; ++m) {
                for (int c = 0; c < 6; ++c) cart[c] += omitted[m][c] * cart_power[m];
            }
            double power = std::pow(t, s.order + 1);
            for (int m = 0; m < kTruncationOrders; ++m, power *= t) {
                for (int e = 1; e < 6; ++e) elem[e] += s.value[(s.order + m) * 6 + e] * power;
            }
            double truncation[6];
            for (int c = 0; c < 6; ++c) {
                truncation[c] = 0.0;
                for (int e = 1; e < 6; ++e) truncation[c] += J0[c * 6 + e] * elem[e];
            }
            const double pos_error = norm3(truncation);
            const double vel_error = norm3(truncation + 3);
            if (!(pos_error <= 0.01 * pos_size) ||
                !(norm3(cart) <= std::fmax(1e-15 * pos_size, 0.01 * pos_error)) ||
                !(norm3(cart + 3) <= std::fmax(1e-15 * vel_size, 0.01 * vel_error))) {
                return false;
            }
            // The transition matrix, each entry scaled by its row's and column's sizes, is
            // held to a tenth of the state's relative truncation error: the matrix's own
            // truncation error, relative to it, is several times that of the state.
            const double stm_bound = std::fmax(1e-15, 0.01 * (pos_error / pos_size));
            for (int e = 0; e < 36; ++e) {
                double x = 0.0;
                for (int m = 0; m < kReachOrders; ++m)
                    x += omitted_partial[m][e] * cart_power[m];
                if (!(std::fabs(x) * column_scale[e % 6] / row_scale[e / 6] <= stm_bound)) {
                    return false;
                }
            }
        }
        return true;
    };
    // Up from small offsets in steps of 25% until the condition first fails (it need not
    // hold again further out), then narrow the edge down.
    double lo = 0.0;
    double hi = 1.0 / 64.0;
    while (holds(hi)) {
        lo = hi;
        hi *= 1.25;
        if (hi > 64.0) {
            return lo;
        }
    }
    for (int it = 0; it < 20; ++it) {
        const double mid = 0.5 * (lo + hi);
        (holds(mid) ? lo : hi) = mid;
    }
    return lo;
}

}  // namespace

void cartesian_series(const TaylorSeries& s, double J2, double Re, double mu, const double* P0,
                      CartesianSeries& out) {
    using jet::Coef;
    using jet::Jet;
    constexpr int kLast = kCartesianDegree + kReachOrders;
    const InverseMapConstants cst(J2, Re, mu);
    const double T = s.T;
    double reach_values[kReachOrders][6];
    double reach_partials[kReachOrders][36];
    double J0[36];  // d(Cartesian)/d(GEqOE) at the epoch, physical units

    jet::Tape tape(kLast, kTapeCapacity);
    for (int k = 0; k <= kLast; ++k) {
        tape.begin_pass(k, true);
        Jet in[6];
        for (int e = 0; e < 6; ++e) {
            in[e] = jet::make_node(tape);
            Coef& c = tape.node(in[e].id)[k];
            for (int j = 0; j < jet::kDirections; ++j) c.d[j] = 0.0;
            if (k == 0) {
                c.v = s.y0[e];
                c.d[e] = 1.0;
            } else if (e == 0 || k > s.order) {
                c.v = 0.0;  // nu is constant; the polynomial ends at its order
            } else {
                c.v = s.value[(k - 1) * 6 + e];
                for (int j = 0; j < jet::kDirections; ++j) {
                    c.d[j] = s.partial[(k - 1) * 30 + (e - 1) * 6 + kColumn[j]];
                }
            }
        }
        const jet::KeplerJets kep = jet::kepler(in[5], in[3], in[4]);
        const Jet e[6] = {in[0] / T, in[1], in[2], in[3], in[4], in[5]};
        Jet rv[6];
        geqoe2rv_state(e, kep.K, cst, rv, rv + 3);

        const bool reach = k > kCartesianDegree;
        double* value = reach ? reach_values[k - kCartesianDegree - 1] : out.value + k * 6;
        double* partial =
            reach ? reach_partials[k - kCartesianDegree - 1] : out.partial + k * 36;
        double D[36];
        for (int c = 0; c < 6; ++c) {
            const Coef& x = rv[c].c()[k];
            value[c] = x.v;
            // Directions are the normalised elements: d/d(nu) = T d/d(nu_bar).
            D[c * 6] = x.d[0] * T;
            for (int j = 1; j < 6; ++j) D[c * 6 + j] = x.d[j];
        }
        if (k == 0) {
            std::copy(D, D + 36, J0);
        }
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                if (P0 == nullptr) {
                    partial[i * 6 + j] = D[i * 6 + j];
                    continue;
                }
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) sum = sum + D[i * 6 + m] * P0[m * 6 + j];
                partial[i * 6 + j] = sum;
            }
        }
    }

    // Columns of the transition matrix scale as the initial state they differentiate by:
    // position and velocity sizes for a Cartesian one, nu for the elements (the others
    // are of order one).
    double column_scale[6] = {s.y0[0] / T, 1.0, 1.0, 1.0, 1.0, 1.0};
    if (P0 != nullptr) {
        const double r0 = norm3(out.value);
        const double v0 = norm3(out.value + 3);
        for (int j = 0; j < 6; ++j) column_scale[j] = j < 3 ? r0 : v0;
    }
    out.window = window(s, J0, out.value, reach_values, reach_partials, column_scale);
}

}  // namespace kelvane_core::geqoe
