// The root of one bound generalised Kepler equation by Newton steps inside a bracket.
#pragma once

namespace kelvane_core::geqoe {

// kepler_bracketed_root - K of Lr = K + p1*cos K - p2*sin K, for p1^2 + p2^2 < 1.
//
// Given:  Lr      generalised mean longitude (rad), finite
//         p1, p2  components of the generalised Laplace vector (-), p1^2 + p2^2 < 1
// Returned:
//         (function value) generalised eccentric longitude K (rad), within 2 of Lr
//
// Notes:
//  1. K + p1*cos K - p2*sin K grows with K at a rate of at least 1 - |p| > 0, so the
//     equation has one root, within |p| < 1 of Lr: [Lr - 2, Lr + 2] brackets it with
//     residuals of opposite signs whatever the rounding.
//  2. Each step is Newton's, with the residual f = ((Lr - K) - p1*cos K) + p2*sin K of
//     solve_kep_gen_kernel, if it lands strictly inside the bracket and is under half
//     the step before last; otherwise the bracket's midpoint. The sign of f at each
//     iterate narrows the bracket.
//  3. Returns the first iterate whose |f| <= 4 eps (|Lr| + |K| + 1), the rounding level
//     of f; when the bracket closes on two adjacent doubles first (where f jumps over
//     that level), the iterate of least |f|. At most 240 steps; 12 at most over 20,001
//     longitudes at each |p| from 0.9 to 1 - 2^-52.
//  4. Where |p| is near 1 and K near the perigee, f is flat: many doubles have a
//     residual at rounding level, and K is then only as well determined as the
//     equation allows (about the residual over 1 - |p|).
double kepler_bracketed_root(double Lr, double p1, double p2);

}  // namespace kelvane_core::geqoe
