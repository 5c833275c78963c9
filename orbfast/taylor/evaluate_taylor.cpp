#include "orbfast/taylor/evaluate_taylor.hpp"

#include <stdexcept>

namespace kelvane_core::geqoe {

namespace {

// rate_jacobian column of each state element: state order is (nu, q1, q2, p1, p2, L),
// the Jacobian's columns are (nu_bar, L, q1, q2, p1, p2).
constexpr int kRateColumn[6] = {0, 2, 3, 4, 5, 1};

}  // namespace

void evaluate_taylor(const PreparedTaylorCoefficients& record, const double* dt,
                     std::size_t M, double* states, double* stm, double* coeff) {
    if (record.order != 1) {
        throw std::runtime_error("C++ staged propagator currently supports order=1 only.");
    }
    const double T = record.time_unit;
    const FirstOrderTerms& fo = record.first_order;
    const double* y = fo.y_norm;
    const double* rate = fo.rates;
    const double (*R)[6] = reinterpret_cast<const double (*)[6]>(fo.rate_jacobian);
    const double nu = y[0] / T;

    for (std::size_t k = 0; k < M; ++k) {
        const double tau = dt[k] / T;  // a true division by T, not a product with 1/T
        double* row = states + 6 * k;
        row[0] = nu;
        row[1] = rate[0] * tau + y[1];
        row[2] = rate[1] * tau + y[2];
        row[3] = rate[2] * tau + y[3];
        row[4] = rate[3] * tau + y[4];
        row[5] = rate[4] * tau + y[5];
    }

    // Transition entries, one contiguous run of M values per (i, j). nu is constant, so
    // its row is (1, 0, 0, 0, 0, 0); every other row is I + tau * d(rate)/d(element),
    // with the nu column scaled back from d/d(nu_bar) to d/d(nu).
    for (std::size_t k = 0; k < M; ++k) {
        stm[k] = 1.0;
    }
    for (int j = 1; j < 6; ++j) {
        double* run = stm + static_cast<std::size_t>(j) * M;
        for (std::size_t k = 0; k < M; ++k) {
            run[k] = 0.0;
        }
    }
    for (int i = 1; i < 6; ++i) {
        const double* Ri = R[i - 1];
        for (int j = 0; j < 6; ++j) {
            double* run = stm + static_cast<std::size_t>(i * 6 + j) * M;
            const double Rij = Ri[kRateColumn[j]];
            if (j == 0) {
                for (std::size_t k = 0; k < M; ++k) {
                    run[k] = (Rij * (dt[k] / T)) * T;
                }
            } else if (j == i) {
                for (std::size_t k = 0; k < M; ++k) {
                    run[k] = Rij * (dt[k] / T) + 1.0;
                }
            } else {
                for (std::size_t k = 0; k < M; ++k) {
                    run[k] = Rij * (dt[k] / T);
                }
            }
        }
    }

    for (int e = 0; e < 6; ++e) {
        for (int m = 0; m < record.order; ++m) {
            coeff[e * record.order + m] = record.taylor_table[e][m];
        }
    }
}

}  // namespace kelvane_core::geqoe
