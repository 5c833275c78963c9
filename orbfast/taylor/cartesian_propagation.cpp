#include "orbfast/taylor/cartesian_propagation.hpp"

#include "orbfast/kernels/geqoe2rv.hpp"
#include "orbfast/kernels/get_pEqpY.hpp"
#include "orbfast/kernels/get_pYpEq.hpp"
#include "orbfast/kernels/rv2geqoe.hpp"
#include "orbfast/taylor/evaluate_taylor.hpp"
#include "orbfast/taylor/prepare_taylor_coefficients.hpp"

namespace kelvane_core::geqoe {

std::shared_ptr<PreparedTaylorCoefficients> prepare_cart_coefficients(
    const double* y_cart, int order, double J2, double Re, double mu, double* peq_py_0) {
    double eq0[6];
    rv2geqoe_kernel(y_cart, eq0, 1, J2, Re, mu);
    get_pEqpY_kernel(y_cart, peq_py_0, 1, J2, Re, mu);
    return prepare_taylor_coefficients(eq0, order, J2, Re, mu);
}

void evaluate_cart_taylor(const PreparedTaylorCoefficients& record, const double* peq_py_0,
                          const double* tspan, std::size_t M, double* states, double* stm) {
    // One scratch block for the whole chain: GEqOE states, GEqOE transition entries,
    // the (unused) coefficient column, dY/dEq per offset, positions, velocities.
    const std::size_t order = static_cast<std::size_t>(record.order > 0 ? record.order : 0);
    std::unique_ptr<double[]> scratch(new double[M * 6 + M * 36 + 6 * order + M * 36 + M * 6]);
    double* eq = scratch.get();
    double* phi = eq + M * 6;
    double* coeff = phi + M * 36;
    double* jac = coeff + 6 * order;
    double* pos = jac + M * 36;
    double* vel = pos + M * 3;

    evaluate_taylor(record, tspan, M, eq, phi, coeff);
    get_pYpEq_kernel(eq, jac, M, record.J2, record.Re, record.mu);
    geqoe2rv_kernel(eq, pos, vel, M, record.J2, record.Re, record.mu);

    for (std::size_t k = 0; k < M; ++k) {
        double* row = states + 6 * k;
        for (int c = 0; c < 3; ++c) {
            row[c] = pos[3 * k + c];
            row[3 + c] = vel[3 * k + c];
        }
    }

    // Phi_c[k] = (J_k . Phi_k) . P0, each sum from 0.0 in increasing m.
    for (std::size_t k = 0; k < M; ++k) {
        const double* J = jac + 36 * k;
        double Phi[36];
        for (int e = 0; e < 36; ++e) {
            Phi[e] = phi[static_cast<std::size_t>(e) * M + k];
        }
        double A[36];
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) {
                    sum += J[6 * i + m] * Phi[6 * m + j];
                }
                A[6 * i + j] = sum;
            }
        }
        for (int i = 0; i < 6; ++i) {
            for (int j = 0; j < 6; ++j) {
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) {
                    sum += A[6 * i + m] * peq_py_0[6 * m + j];
                }
                stm[static_cast<std::size_t>(6 * i + j) * M + k] = sum;
            }
        }
    }
}

}  // namespace kelvane_core::geqoe
