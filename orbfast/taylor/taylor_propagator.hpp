// The staged propagator of any order: its immutable record, built once from a GEqOE or a
// Cartesian initial state, and the evaluations that read it.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>

#include "orbfast/taylor/cartesian_series.hpp"
#include "orbfast/taylor/taylor_series.hpp"

namespace kelvane_core::geqoe {

// Smallest batch whose Cartesian evaluation sums the Cartesian polynomial (built on first
// use, about as costly as converting a few hundred offsets one by one).
inline constexpr std::size_t kCartesianPolynomialBatch = 512;

// Built once by make_taylor_propagator() and never changed afterwards, so any number of
// threads may evaluate it at once without a lock; only its Cartesian polynomial is made
// later, once, on first use (std::call_once), as it costs about as much again as the
// rest and serves only the Cartesian evaluation.
struct TaylorPropagatorRecord {
    // Members are left uninitialised: make_taylor_propagator() writes every one the
    // evaluations read, and the zeroing of a value-initialised record (some 12 KB, most
    // of it the Cartesian polynomial, made on first use) would be a tenth of a
    // preparation for nothing.
    TaylorPropagatorRecord() {}

    double J2;  // model parameters as given
    double Re;
    double mu;
    bool from_cartesian;  // the initial state was Cartesian
    bool mirrored;        // ... and retrograde: the series is its mirror's (mirror.hpp)
    double initial[6];    // the initial state exactly as given (GEqOE or Cartesian)
    double peq_py_0[36];  // d(GEqOE)/d(Cartesian) at the initial state (its mirror if
                          // mirrored), if Cartesian
    TaylorSeries series;

    // The Cartesian image of the GEqOE polynomial as a polynomial (orders 2 and up).
    const CartesianSeries& cartesian() const;

private:
    mutable std::once_flag cartesian_once_;
    mutable CartesianSeries cartesian_;
};

// make_taylor_propagator - the record of one initial state.
//
// Given:  y[6]        initial state: GEqOE (nu, q1, q2, p1, p2, L), or Cartesian (x, y,
//                     z, vx, vy, vz) when `cartesian`, in the units of Re and mu
//         order       1..kMaxTaylorOrder (checked by the caller)
//         J2, Re, mu  model parameters (not validated)
//
// Notes:
//  1. A Cartesian state is converted and its Jacobian taken exactly as the first-order
//     Cartesian preparation does; a retrograde one (h_z < 0) is mirrored first, and the
//     series is that of its prograde mirror. A GEqOE state is taken as given.
//  2. Throws the Kepler non-convergence error (count 1000) of the initial state, which
//     only a state outside the elliptic domain can have.
std::shared_ptr<const TaylorPropagatorRecord> make_taylor_propagator(const double* y,
                                                                     bool cartesian, int order,
                                                                     double J2, double Re,
                                                                     double mu);

// propagate_geqoe - GEqOE states states[M*6] and transition matrices stm (time index
// last: entry [i][j][k] at (i*6 + j)*stride + k, stride >= M, d(element)/d(initial GEqOE
// element)) at the offsets dt[M], of the mirror for a mirrored record. Never throws.
void propagate_geqoe(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                     double* states, double* stm, std::size_t stride);

// propagate_cartesian - Cartesian states states[M*6] and transition matrices stm (entry
// [i][j][k] at (i*6 + j)*stride + k, stride >= M) with respect to the initial state in the form
// the record was made from (Cartesian or GEqOE), in the frame of that state (a mirrored
// record's results are mirrored back). Offsets whose propagated elements leave the elliptic
// domain give NaN rows.
//
// Notes:
//  1. Orders 2 and up, on batches of kCartesianPolynomialBatch offsets or more, sum the
//     record's Cartesian polynomial inside its window instead of converting each offset;
//     the results agree with the conversion to within 1% of the truncation error (or
//     1e-15 of the state), not to the bit.
void propagate_cartesian(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                         double* states, double* stm, std::size_t stride);

// truncation_error - estimated position error err[M] (length unit of Re) of the
// propagated state at the offsets dt[M]; infinite where the propagated elements leave
// the elliptic domain, NaN for a NaN offset. (A length: the same in a mirrored frame.)
void truncation_error(const TaylorPropagatorRecord& record, const double* dt, std::size_t M,
                      double* err);

// physical_coefficients - c[6*(order+1)], row e = element e, column k = the coefficient of
// dt^k in the time unit of mu (column 0 the initial state with L reduced).
void physical_coefficients(const TaylorPropagatorRecord& record, double* c);

}  // namespace kelvane_core::geqoe
