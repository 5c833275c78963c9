// Staged first-order propagation of a Cartesian state through GEqOE.
#pragma once

#include <cstddef>
#include <memory>

#include "orbfast/taylor/prepared_coefficients.hpp"
#include "orbfast/taylor/taylor_evaluation.hpp"

namespace kelvane_core::geqoe {

// prepare_cart_coefficients - record for a Cartesian initial state, and dEq/dY there.
//
// Given:  y_cart[6]   (x, y, z, vx, vy, vz)
//         order, J2, Re, mu  as prepare_taylor_coefficients()
// Returned:
//         peq_py_0[36]  d(GEqOE)/d(Cartesian) at y_cart, row-major
//         the record prepared from the converted state
//
// Notes:
//  1. Conversion and Jacobian are computed before the order is checked.
std::shared_ptr<PreparedTaylorCoefficients> prepare_cart_coefficients(const double* y_cart,
                                                                      int order, double J2,
                                                                      double Re, double mu,
                                                                      double* peq_py_0);

// evaluate_cart_taylor - Cartesian states and transition matrices at M offsets.
//
// Given:  record        prepared record
//         peq_py_0[36]  any 6x6 matrix, row-major, used unchanged
//         tspan[M]      time offsets in the time unit of mu
// Returned:
//         states[M*6]   rows (x, y, z, vx, vy, vz)
//         stm[36*M]     entry [i][j][k] at (i*6 + j)*M + k = ((J_k . Phi_k) . P0)[i][j],
//                       each sum started at 0.0 and taken in increasing m
//
// Notes:
//  1. Throws the Kepler non-convergence error (count 1000, outside the elliptic domain
//     only) of the inverse conversion and its Jacobian before writing anything.
void evaluate_cart_taylor(const PreparedTaylorCoefficients& record, const double* peq_py_0,
                          const double* tspan, std::size_t M, double* states, double* stm);

// cartesian_chain - the Cartesian form of any staged evaluation at M offsets.
//
// Given:  ev          the GEqOE evaluation (any order)
//         J2, Re, mu  model parameters of the propagated states
//         P0[36]      d(initial GEqOE)/d(initial state), row-major, or null
//         tspan[M]    time offsets in the time unit of mu
//         K[M]        the Kepler solve of the propagated states (as KeplerBatch gives it
//                     for all M), or null to make it here
// Returned:
//         states[M*6] rows (x, y, z, vx, vy, vz)
//         stm         entry [i][j][k] at (i*6 + j)*stride + k (stride M, or larger when
//                     the offsets are a piece of a larger array): ((J_k . Phi_k) . P0)[i][j],
//                     or (J_k . Phi_k)[i][j] when P0 is null, every sum started at 0.0 and
//                     taken in increasing m
//
// Notes:
//  1. One Kepler solve over all M propagated states (the last bits of each offset can
//     depend on the others); its non-convergence error (count 1000, outside the
//     elliptic domain only) comes before any output is written.
void cartesian_chain(const TaylorEvaluation& ev, double J2, double Re, double mu,
                     const double* P0, const double* tspan, std::size_t M, double* states,
                     double* stm, std::size_t stride, const double* K = nullptr);

}  // namespace kelvane_core::geqoe
