#include "orbfast/taylor/first_order_terms.hpp"

#include <cmath>

#include "orbfast/kernels/normalised_units.hpp"
#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/solve_kepler_safeguarded.hpp"
#include "orbfast/taylor/j2_rates.hpp"

namespace kelvane_core::geqoe {

namespace {

// Fractional exponents of the partials as the exact doubles every result is reproduced
// with; written out rather than as 2.0/3.0 etc. so no reader wonders about folding.
constexpr double kTwoThirds = 0.6666666666666666;
constexpr double kFourThirds = 1.3333333333333333;
constexpr double kFiveThirds = 1.6666666666666667;
constexpr double kMinusTwoThirds = -0.6666666666666666;

}  // namespace

// Every expression below keeps the operand order and grouping of the reference
// formulas: results are compared bit for bit, so a "harmless" rewrite (x*(1/y) for x/y,
// 0 - x for -x, merged constants, dropped terms that cancel exactly) is a bug here.
// d_<x>_<q> is the partial derivative of quantity q with respect to the normalised
// element x (nu = nu_bar, L, q1, q2, p1, p2); L acts on everything through K.
void compute_first_order_terms(const double* y, double J2, double Re, double mu_phys,
                               FirstOrderTerms& out) {
    const double T = time_unit(Re, mu_phys);
    const double mu = 1.0;  // normalised gravitational parameter
    const double A = J2 * 0.5;

    const double nu = y[0];
    const double q1 = y[1];
    const double q2 = y[2];
    const double p1 = y[3];
    const double p2 = y[4];
    const double L = y[5];

    // ---- forward part -------------------------------------------------------------
    const double nb = nu * T;
    const double lam = reduce_longitude(L);

    // The one-element solve makes the same sweeps as the batch solver; its
    // non-convergence error (outside the elliptic domain) is the only exception this
    // kernel raises.
    double K;
    solve_kepler_safeguarded(&lam, &p1, &p2, &K, 1);
    const double sK = std::sin(K);
    const double cK = std::cos(K);

    J2RateTerms<double> t;
    j2_rate_terms(nb, q1, q2, p1, p2, sK, cK, A, t);
    const double p1s = t.p1s, p2s = t.p2s;
    const double beta = t.beta, alpha = t.alpha, a = t.a;
    const double A1 = t.A1, pia = t.pia, xh = t.xh, X = t.X;
    const double A2 = t.A2, yh = t.yh, Y = t.Y;
    const double D = t.D, r = t.r, c = t.c;
    const double F = t.F, Qp = t.Qp, G = t.G, s = t.s;
    const double r2 = t.r2, r3 = t.r3, tau3 = t.tau3, U = t.U, h = t.h;
    const double Qm = t.Qm, kappa = t.kappa;
    const double ic = t.ic, Pa = t.Pa, Pb = t.Pb, S = t.S, w = t.w, Lam = t.Lam;
    const double Xr = t.Xr, Yr = t.Yr;

    out.y_norm[0] = nb;
    out.y_norm[1] = q1;
    out.y_norm[2] = q2;
    out.y_norm[3] = p1;
    out.y_norm[4] = p2;
    out.y_norm[5] = lam;

    out.rates[0] = 0.0;  // nu is a constant of the J2 motion
    for (int e = 0; e < 5; ++e) {
        out.rates[1 + e] = t.rate[e];
    }

    // ---- partial derivatives ------------------------------------------------------
    const double mu13 = std::pow(mu, kOneThird);
    const double nu53 = std::pow(nb, kFiveThirds);
    const double mu23 = std::pow(mu, kTwoThirds);
    const double nu43 = std::pow(nb, kFourThirds);
    const double nu13 = std::pow(nb, kOneThird);

    // beta
    const double ib = 1.0 / beta;
    const double d_p1_beta = (-p1) * ib;
    const double d_p2_beta = ib * (-p2);

    // a
    const double d_nu_a = (mu13 * kMinusTwoThirds) / nu53;

    // c
    const double d_nu_c = (mu23 * (-beta)) / (nu43 * 3.0);
    const double d_p1_c = (mu23 / nu13) * d_p1_beta;
    const double d_p2_c = (mu23 / nu13) * d_p2_beta;

    // 1/c
    const double c2 = c * c;
    const double d_nu_ic = (-d_nu_c) / c2;
    const double d_p1_ic = (-d_p1_c) / c2;
    const double d_p2_ic = (-d_p2_c) / c2;

    // K and r (dK/dL = 1/D is folded into the L partials through iD)
    const double iD = 1.0 / D;
    const double d_L_r = (iD * (-(p1 * cK)) + iD * (sK * p2)) * a;
    const double d_p1_K = cK / (cK * p2 + (p1 * sK - 1.0));
    const double d_p1_r = ((-sK - (p1 * cK) * d_p1_K) + (sK * p2) * d_p1_K) * a;
    const double d_p2_K = sK / D;
    const double d_p2_r = (((-(p1 * cK)) * d_p2_K - cK) + (sK * p2) * d_p2_K) * a;
    const double d_nu_r = D * d_nu_a;

    // alpha and 1/alpha
    const double d_p1_alpha = (-d_p1_beta) / ((1.0 + beta) * (1.0 + beta));
    const double d_p1_ialpha = (-d_p1_alpha) / (alpha * alpha);
    const double d_p2_alpha = (-d_p2_beta) / ((1.0 + beta) * (1.0 + beta));
    const double d_p2_ialpha = (-d_p2_alpha) / (alpha * alpha);

    // X
    const double d_nu_X = xh * d_nu_a;
    const double bf = cK * (p1 * p2);
    const double bg = A1 * sK;
    const double d_p1_X = ((((bf * d_p1_K + sK * p2) * alpha + sK * ((p1 * d_p1_alpha) * p2)) -
                            (p1s * d_p1_alpha + (alpha + alpha) * p1) * cK) -
                           bg * d_p1_K) *
                          a;
    const double d_p2_X = (((((bf * d_p2_K + p1 * sK) * alpha + sK * ((d_p2_alpha * p1) * p2)) -
                             (p1s * d_p2_alpha) * cK) -
                            bg * d_p2_K) -
                           1.0) *
                          a;
    const double d_L_X = ((pia * cK) * iD - bg * iD) * a;

    // Y
    const double d_nu_Y = yh * d_nu_a;
    const double uc = A2 * cK;
    const double d_p1_Y =
        (((((cK * p2 - ((p1 * p2) * sK) * d_p1_K) * alpha + ((p1 * d_p1_alpha) * p2) * cK) -
           (p2s * d_p1_alpha) * sK) +
          d_p1_K * uc) -
         1.0) *
        a;
    const double d_p2_Y =
        ((((p1 * cK - ((p1 * p2) * sK) * d_p2_K) * alpha + ((d_p2_alpha * p1) * p2) * cK) -
          ((d_p2_alpha * p2) * p2 + (alpha + alpha) * p2) * sK) +
         d_p2_K * uc) *
        a;
    const double d_L_Y = (uc * iD - (sK * pia) * iD) * a;

    // X/r and Y/r
    const double ir = 1.0 / r;
    const double d_nu_Xr = d_nu_X * ir + X * ((-d_nu_r) / r2);
    const double d_p1_Xr = d_p1_X * ir + X * ((-d_p1_r) / r2);
    const double d_p2_Xr = d_p2_X * ir + X * ((-d_p2_r) / r2);
    const double d_L_Xr = d_L_X * ir + X * ((-d_L_r) / r2);
    const double d_nu_Yr = d_nu_Y * ir + ((-d_nu_r) / r2) * Y;
    const double d_p1_Yr = d_p1_Y * ir + ((-d_p1_r) / r2) * Y;
    const double d_p2_Yr = d_p2_Y * ir + ((-d_p2_r) / r2) * Y;
    const double d_L_Yr = ir * d_L_Y + ((-d_L_r) / r2) * Y;

    // s
    const double iG = 1.0 / G;
    const double G2 = G * G;
    const double tr = r + r;
    const double d_nu_s =
        ((q2 * d_nu_Y - d_nu_X * q1) * 2.0) * iG + ((-(Qp * d_nu_r)) / G2) * F;
    const double d_L_s = ((q2 * d_L_Y - d_L_X * q1) * 2.0) * iG + ((-(Qp * d_L_r)) / G2) * F;
    const double d_p1_s =
        ((d_p1_Y * q2 - d_p1_X * q1) * 2.0) * iG + ((-(Qp * d_p1_r)) / G2) * F;
    const double d_p2_s =
        ((d_p2_Y * q2 - d_p2_X * q1) * 2.0) * iG + ((-(Qp * d_p2_r)) / G2) * F;
    const double d_q1_s = ((-(q1 * tr)) / G2) * F + ((-2.0) * X) * iG;
    const double d_q2_s = ((-(tr * q2)) / G2) * F + (Y * 2.0) * iG;

    // U
    const double r2x3 = 3.0 * r2;
    const double r6 = r3 * r3;
    const double m6s = s * (-6.0);
    const double ir3 = 1.0 / r3;
    const double d_nu_U = (((-(r2x3 * d_nu_r)) / r6) * tau3 + (d_nu_s * m6s) * ir3) * (-A);
    const double d_L_U = (-A) * (((-(d_L_r * r2x3)) / r6) * tau3 + (d_L_s * m6s) * ir3);
    const double d_q1_U = (-A) * ((d_q1_s * m6s) * ir3);
    const double d_q2_U = ((d_q2_s * m6s) * ir3) * (-A);
    const double d_p1_U = (((-(d_p1_r * r2x3)) / r6) * tau3 + (d_p1_s * m6s) * ir3) * (-A);
    const double d_p2_U = (((-(d_p2_r * r2x3)) / r6) * tau3 + (m6s * d_p2_s) * ir3) * (-A);

    // h, from h^2 = c^2 - 2 r^2 U
    const double d_nu_h = ((d_nu_c * c - (tr * d_nu_r) * U) - d_nu_U * r2) / h;
    const double d_L_h = (-((d_L_r * tr) * U) - d_L_U * r2) / h;
    const double d_q1_h = (-(d_q1_U * r2)) / h;
    const double d_q2_h = (-(d_q2_U * r2)) / h;
    const double d_p1_h = ((c * d_p1_c - (d_p1_r * tr) * U) - d_p1_U * r2) / h;
    const double d_p2_h = ((c * d_p2_c - (d_p2_r * tr) * U) - d_p2_U * r2) / h;

    // kappa
    const double r3h = r3 * h;
    const double r3h2 = r3h * r3h;
    const double sQ = s * Qm;
    const double ir3h = 1.0 / r3h;
    const double A3 = A * 3.0;
    const double d_nu_kappa =
        (((-(d_nu_h * r3 + (r2x3 * d_nu_r) * h)) / r3h2) * sQ + (Qm * d_nu_s) * ir3h) * A3;
    const double d_L_kappa =
        (((-(d_L_h * r3 + (d_L_r * r2x3) * h)) / r3h2) * sQ + (Qm * d_L_s) * ir3h) * A3;
    const double d_p1_kappa =
        (((-(d_p1_h * r3 + (d_p1_r * r2x3) * h)) / r3h2) * sQ + (d_p1_s * Qm) * ir3h) * A3;
    const double d_p2_kappa =
        (((-((d_p2_r * r2x3) * h + d_p2_h * r3)) / r3h2) * sQ + (d_p2_s * Qm) * ir3h) * A3;
    const double d_q1_kappa =
        ((s * (-2.0 * q1) + Qm * d_q1_s) * ir3h + ((-(d_q1_h * r3)) / r3h2) * sQ) * A3;
    const double d_q2_kappa =
        ((s * (-2.0 * q2) + Qm * d_q2_s) * ir3h + ((-(d_q2_h * r3)) / r3h2) * sQ) * A3;

    // 1/r^2
    const double r4 = r2 * r2;
    const double d_nu_ir2 = (-(tr * d_nu_r)) / r4;
    const double d_L_ir2 = (-(d_L_r * tr)) / r4;
    const double d_p1_ir2 = (-(d_p1_r * tr)) / r4;
    const double d_p2_ir2 = (-(d_p2_r * tr)) / r4;

    // S = (h - c)/r^2
    const double ir2 = 1.0 / r2;
    const double hc = h - c;
    const double d_nu_S = (d_nu_h - d_nu_c) * ir2 + d_nu_ir2 * hc;
    const double d_L_S = d_L_h * ir2 + d_L_ir2 * hc;
    const double d_q1_S = d_q1_h * ir2;
    const double d_q2_S = d_q2_h * ir2;
    const double d_p1_S = (d_p1_h - d_p1_c) * ir2 + d_p1_ir2 * hc;
    const double d_p2_S = (d_p2_h - d_p2_c) * ir2 + hc * d_p2_ir2;

    // w = s*kappa, and the differences S - w that recur in the rate partials
    const double d_nu_w = s * d_nu_kappa + d_nu_s * kappa;
    const double d_L_w = s * d_L_kappa + d_L_s * kappa;
    const double d_q1_w = s * d_q1_kappa + d_q1_s * kappa;
    const double d_q2_w = d_q2_kappa * s + d_q2_s * kappa;
    const double d_p1_w = s * d_p1_kappa + d_p1_s * kappa;
    const double d_p2_w = s * d_p2_kappa + d_p2_s * kappa;
    const double d_L_Sw = d_L_S - d_L_w;
    const double d_q1_Sw = d_q1_S - d_q1_w;
    const double d_q2_Sw = d_q2_S - d_q2_w;
    const double d_p1_Sw = d_p1_S - d_p1_w;

    // ---- rate Jacobian, rows (q1, q2, p1, p2, L), columns (nu_bar, L, q1, q2, p1, p2)
    const double a2 = a * a;
    const double Pac = Pa * ic;
    const double Pbc = Pb * ic;
    const double Lamc = Lam * ic;
    const double om = 1.0 - r / a;

    double* R = out.rate_jacobian;

    // dq1/dt = (Y/r)*(-kappa)
    R[0] = Yr * (-d_nu_kappa) - d_nu_Yr * kappa;
    R[1] = Yr * (-d_L_kappa) - d_L_Yr * kappa;
    R[2] = Yr * (-d_q1_kappa);
    R[3] = Yr * (-d_q2_kappa);
    R[4] = Yr * (-d_p1_kappa) - d_p1_Yr * kappa;
    R[5] = Yr * (-d_p2_kappa) - d_p2_Yr * kappa;

    // dq2/dt = (X/r)*(-kappa)
    R[6] = (-d_nu_kappa) * Xr - d_nu_Xr * kappa;
    R[7] = (-d_L_kappa) * Xr - d_L_Xr * kappa;
    R[8] = (-d_q1_kappa) * Xr;
    R[9] = (-d_q2_kappa) * Xr;
    R[10] = (-d_p1_kappa) * Xr - d_p1_Xr * kappa;
    R[11] = (-d_p2_kappa) * Xr - d_p2_Xr * kappa;

    // dp1/dt = (S - w)*p2 - (Pa/c)*U; the X/a terms of the nu_bar entry cancel exactly
    // but are evaluated all the same.
    R[12] = (d_nu_S - d_nu_w) * p2 -
            ((d_nu_X / a - (X / a2) * d_nu_a) * ic + Pa * d_nu_ic) * U - d_nu_U * Pac;
    R[13] = d_L_Sw * p2 - ((d_L_X / a) * ic) * U - d_L_U * Pac;
    R[14] = d_q1_Sw * p2 - d_q1_U * Pac;
    R[15] = d_q2_Sw * p2 - d_q2_U * Pac;
    R[16] = d_p1_Sw * p2 - ((d_p1_X / a) * ic + d_p1_ic * Pa) * U - d_p1_U * Pac;
    R[17] = ((S - w) + p2 * (d_p2_S - d_p2_w)) - (d_p2_ic * Pa + (d_p2_X / a + 2.0) * ic) * U -
            Pac * d_p2_U;

    // dp2/dt = (w - S)*p1 + (Pb/c)*U
    R[18] = ((d_nu_Y / a - (Y / a2) * d_nu_a) * ic + Pb * d_nu_ic) * U +
            (d_nu_w - d_nu_S) * p1 + Pbc * d_nu_U;
    R[19] = ((d_L_Y / a) * ic) * U + (d_L_w - d_L_S) * p1 + d_L_U * Pbc;
    R[20] = (d_q1_w - d_q1_S) * p1 + d_q1_U * Pbc;
    R[21] = (d_q2_w - d_q2_S) * p1 + d_q2_U * Pbc;
    R[22] = ((d_p1_Y / a + 2.0) * ic + Pb * d_p1_ic) * U + ((d_p1_w - d_p1_S) * p1 + (w - S)) +
            d_p1_U * Pbc;
    R[23] = (d_p2_w - d_p2_S) * p1 + ((d_p2_Y / a) * ic + Pb * d_p2_ic) * U + Pbc * d_p2_U;

    // dL/dt = ((S + nu_bar) - w) - (Lambda/c)*U; the 1 is d(nu_bar)/d(nu_bar).
    R[24] = ((1.0 + d_nu_S) - d_nu_w) -
            ((((r / a2) * d_nu_a + (-d_nu_r) / a) * alpha) * ic + d_nu_ic * Lam) * U -
            d_nu_U * Lamc;
    R[25] = d_L_Sw - ((-((d_L_r * alpha) / a)) * ic) * U - d_L_U * Lamc;
    R[26] = d_q1_Sw - d_q1_U * Lamc;
    R[27] = d_q2_Sw - d_q2_U * Lamc;
    R[28] =
        d_p1_Sw -
        (((d_p1_ialpha + d_p1_alpha * om) - (d_p1_r * alpha) / a) * ic + d_p1_ic * Lam) * U -
        d_p1_U * Lamc;
    R[29] =
        (d_p2_S - d_p2_w) -
        (((d_p2_ialpha + om * d_p2_alpha) - (alpha * d_p2_r) / a) * ic + Lam * d_p2_ic) * U -
        Lamc * d_p2_U;
}

}  // namespace kelvane_core::geqoe
