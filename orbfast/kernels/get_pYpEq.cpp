#include "orbfast/kernels/get_pYpEq.hpp"

#include <cmath>
#include <memory>

#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::geqoe {

namespace {

// The double nearest 1/3, the exponent of the generalised semi-major axis.
constexpr double kThird = 0.3333333333333333;

inline double dot3(const double* a, const double* b) {
    return (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2];
}

}  // namespace

// The state is rebuilt here in its own grouping rather than through geqoe2rv_kernel:
// the two evaluate some quantities differently (r is the length of the rebuilt
// position here, not the closed form), so sharing code would change bits.
void get_pYpEq_kernel(const double* eq, double* jac, std::size_t n, double J2, double Re,
                      double mu) {
    const double T = std::sqrt(((Re * Re) * Re) / mu);
    const double iT = 1.0 / T;
    const double hJ = J2 * 0.5;
    const double k = -hJ;

    // Kepler inputs gathered into contiguous columns for one solve over the batch.
    std::unique_ptr<double[]> scratch(new double[4 * n]);
    double* const lam = scratch.get();
    double* const p1s = lam + n;
    double* const p2s = p1s + n;
    double* const Ks = p2s + n;

    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        lam[i] = reduce_longitude(e[5]);
        p1s[i] = e[3];
        p2s[i] = e[4];
    }

    // Throws before any block is written.
    solve_kep_gen_kernel(lam, p1s, p2s, Ks, n);

    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        const double nu = e[0];
        const double q1 = e[1];
        const double q2 = e[2];
        const double p1 = e[3];
        const double p2 = e[4];

        const double sK = std::sin(Ks[i]);
        const double cK = std::cos(Ks[i]);

        // Equinoctial frame.
        const double D = (1.0 + q1 * q1) + q2 * q2;
        const double Di = 1.0 / D;
        const double Di2 = Di + Di;
        const double eX[3] = {((1.0 - q1 * q1) + q2 * q2) * Di, (q1 * q2) * Di2,
                              ((-2.0) * q1) * Di};
        const double eY[3] = {(q1 * q2) * Di2, ((1.0 + q1 * q1) - q2 * q2) * Di, Di2 * q2};

        const double beta2 = 1.0 - (p1 * p1 + p2 * p2);
        const double beta = std::sqrt(beta2);
        const double alpha = 1.0 / (1.0 + beta);
        const double pa = (p1 * alpha) * p2;

        const double nut = T * nu;
        const double a = std::pow(1.0 / (nut * nut), kThird);

        const double X = (((1.0 - alpha * (p1 * p1)) * cK + pa * sK) - p2) * a;
        const double Y = (((1.0 - alpha * (p2 * p2)) * sK + pa * cK) - p1) * a;

        // Rebuilt normalised position; the radius is its length.
        double rvec[3];
        for (int j = 0; j < 3; ++j) {
            rvec[j] = eX[j] * X + eY[j] * Y;
        }
        const double r = std::sqrt((rvec[0] * rvec[0] + rvec[1] * rvec[1]) + rvec[2] * rvec[2]);
        const double ir = 1.0 / r;
        const double u[3] = {rvec[0] * ir, rvec[1] * ir, rvec[2] * ir};
        const double xr = ir * X;
        const double yr = ir * Y;

        const double sa = std::sqrt(a);
        const double rdot = (p2 * sK - p1 * cK) * (sa * ir);
        const double inu = 1.0 / nut;
        const double c = beta * std::pow(inu, kThird);

        const double r3 = (r * r) * r;
        const double U = (1.0 - 3.0 * u[2] * u[2]) * (k / r3);
        const double h = std::sqrt(c * c - ((r + r) * r) * U);
        const double hr = h * ir;

        // Rebuilt normalised velocity.
        const double Xd = xr * rdot - yr * hr;
        const double Yd = yr * rdot + xr * hr;
        double v[3];
        for (int j = 0; j < 3; ++j) {
            v[j] = eX[j] * Xd + eY[j] * Yd;
        }

        // Unit angular momentum of the rebuilt vectors and the transverse unit vector.
        const double hx = rvec[1] * v[2] - rvec[2] * v[1];
        const double hy = rvec[2] * v[0] - rvec[0] * v[2];
        const double hz = rvec[0] * v[1] - rvec[1] * v[0];
        const double hn = std::sqrt((hx * hx + hy * hy) + hz * hz);
        const double ihn = 1.0 / hn;
        const double hh[3] = {hx * ihn, hy * ihn, hz * ihn};
        const double t[3] = {u[2] * hh[1] - u[1] * hh[2], u[0] * hh[2] - u[2] * hh[0],
                             u[1] * hh[0] - u[0] * hh[1]};

        // Derivatives of the normalised position with respect to each element
        // (nu here stands for the normalised mean motion).
        const double nu3 = 3.0 * nut;
        const double dnu = (-(r + r)) / nu3;
        const double m2D = (-2.0) / D;
        const double p2D = -m2D;  // 2/D, bit for bit

        const double aln = (alpha * rdot) / nut;
        const double ap2 = p2 * aln;
        const double ap1 = aln * p1;
        const double bba = beta2 * a;
        const double aab = ((alpha * a) * beta) * ir;
        const double rb = r / bba + aab;

        const double Q1 = yr * a + ap2;
        const double P1u = -Q1;
        const double P1t = -(a * (xr + (rb * p2 + X / bba)));
        const double P2u = ap1 - a * xr;
        const double P2t = a * (yr + (rb * p1 + Y / bba));
        const double cr = c * ir;

        double d_nu[3], d_q1[3], d_q2[3], d_p1[3], d_p2[3], d_L[3];
        for (int j = 0; j < 3; ++j) {
            d_nu[j] = u[j] * dnu;
            d_q1[j] = (t[j] * (q2 * r) + hh[j] * X) * m2D;
            d_q2[j] = (t[j] * (q1 * r) + hh[j] * Y) * p2D;
            d_p1[j] = P1u * u[j] + t[j] * P1t;
            d_p2[j] = P2u * u[j] + t[j] * P2t;
            d_L[j] = (u[j] * rdot + cr * t[j]) * inu;
        }

        // Gradient of the J2 potential. The x and y components keep their 0*dz term:
        // it decides the sign of a zero and turns an infinite dz into NaN.
        const double w15 = 1.0 - 5.0 * u[2] * u[2];
        const double dz = u[2] + u[2];
        const double fG = (3.0 * hJ) / (r3 * r);
        const double G[3] = {(u[0] * w15 + 0.0 * dz) * fG, (u[1] * w15 + 0.0 * dz) * fG,
                             (w15 * u[2] + dz) * fG};
        const double Gd_nu = dot3(G, d_nu);
        const double Gd_q1 = dot3(G, d_q1);
        const double Gd_q2 = dot3(G, d_q2);
        const double Gd_p1 = dot3(G, d_p1);
        const double Gd_p2 = dot3(G, d_p2);
        const double Gd_L = dot3(G, d_L);

        // Coefficients of the velocity rows.
        const double ih = 1.0 / h;
        const double rh = ih * r;
        const double i3 = 1.0 / nu3;
        const double Cnu = ((2.0 / nu3) * U - Gd_nu) * rh;
        const double Cq1 = Gd_q1 * (-rh);
        const double Cq2 = Gd_q2 * (-rh);

        const double ar = a * ir;
        const double ba = a / bba;
        const double sai = (sa * (alpha * ar)) * ir;
        const double hc = (h - c) / (r * r);
        const double ch = (c - h) / (r * r);

        const double F1u = (xr + p2) * ba;
        const double F1t = (Xd + p1 * ih) * (-ar);
        const double F1r = p2 * sai;
        const double F1w = (p2 * aab + xr) * a;
        const double C1 = (U * (Q1 + Q1) - Gd_p1 * r) * ih;

        const double F2u = -(ba * (p1 + yr));
        const double F2t = (p2 * ih - Yd) * (-ar);
        const double F2r = -(sai * p1);
        const double F2w = (yr + aab * p1) * a;
        const double C2 = (Gd_p2 * r + U * (P2u + P2u)) * (-ih);

        const double C5 = (Gd_L * r + ((rdot + rdot) / nut) * U) * (-ih);
        const double m1 = (-1.0) / ((r * r) * nut);

        // Positions scale by Re, velocities by Re/T; the nu column carries T because
        // the normalised mean motion is nu*T.
        double* J = jac + 36 * i;
        for (int j = 0; j < 3; ++j) {
            const double W = u[j] * hr - rdot * t[j];
            double* pr = J + 6 * j;
            double* vr = J + 6 * (3 + j);

            pr[0] = (d_nu[j] * Re) * T;
            pr[1] = d_q1[j] * Re;
            pr[2] = d_q2[j] * Re;
            pr[3] = d_p1[j] * Re;
            pr[4] = d_p2[j] * Re;
            pr[5] = d_L[j] * Re;

            vr[0] = (Cnu * t[j] + v[j] * i3) * Re;
            vr[1] = (((q2 * W - Xd * hh[j]) * p2D + t[j] * Cq1) * Re) * iT;
            vr[2] = (((q1 * W - hh[j] * Yd) * m2D + t[j] * Cq2) * Re) * iT;
            vr[3] = (((W * F1u + (t[j] * F1t + u[j] * F1r)) +
                      ((F1w * u[j] + ap2 * t[j]) * hc + C1 * t[j])) *
                     Re) *
                    iT;
            vr[4] = (((W * F2u + (t[j] * F2t + F2r * u[j])) +
                      ((F2w * u[j] + ap1 * t[j]) * ch + C2 * t[j])) *
                     Re) *
                    iT;
            vr[5] = (((C5 * t[j] + ((cr * u[j] + rdot * t[j]) * inu) * ch) + u[j] * m1) * Re) *
                    iT;
        }
    }
}

}  // namespace kelvane_core::geqoe
