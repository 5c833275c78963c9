#include "orbfast/kernels/geqoe2rv.hpp"

#include <cmath>
#include <memory>

#include "orbfast/kernels/reduce_longitude.hpp"
#include "orbfast/kernels/solve_kep_gen.hpp"

namespace kelvane_core::geqoe {

namespace {

// The double nearest 1/3, the exponent of the generalised semi-major axis.
constexpr double kThird = 0.3333333333333333;

}  // namespace

void geqoe2rv_kernel(const double* eq, double* rv, double* rpv, std::size_t n, double J2,
                     double Re, double mu) {
    const double T = std::sqrt(((Re * Re) * Re) / mu);

    // Gather the Kepler inputs into contiguous columns so the solver sweeps the whole
    // batch once. One uninitialised block: every slot is written before it is read.
    std::unique_ptr<double[]> scratch(new double[5 * n]);
    double* const nut = scratch.get();  // normalised mean motion
    double* const lam = nut + n;        // reduced longitude
    double* const p1s = lam + n;
    double* const p2s = p1s + n;
    double* const Ks = p2s + n;

    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        nut[i] = e[0] * T;
        lam[i] = reduce_longitude(e[5]);
        p1s[i] = e[3];
        p2s[i] = e[4];
    }

    // Throws before any output row exists, so a failed call leaves no partial result.
    solve_kep_gen_kernel(lam, p1s, p2s, Ks, n);

    const double k = -(J2 * 0.5);
    const double iT = 1.0 / T;
    const double fv = iT * Re;

    for (std::size_t i = 0; i < n; ++i) {
        const double* e = eq + 6 * i;
        const double q1 = e[1];
        const double q2 = e[2];
        const double p1 = p1s[i];
        const double p2 = p2s[i];
        const double nt = nut[i];

        const double sK = std::sin(Ks[i]);
        const double cK = std::cos(Ks[i]);

        // Equinoctial frame.
        const double Di = 1.0 / ((q1 * q1 + 1.0) + q2 * q2);
        const double s = q1 * q2 + q1 * q2;
        const double eXx = ((1.0 - q1 * q1) + q2 * q2) * Di;
        const double eXy = s * Di;
        const double eXz = (q1 * (-2.0)) * Di;
        const double eYx = s * Di;
        const double eYy = ((q1 * q1 + 1.0) - q2 * q2) * Di;
        const double eYz = (q2 + q2) * Di;

        const double beta = std::sqrt(1.0 - (p1 * p1 + p2 * p2));
        const double alpha = 1.0 / (beta + 1.0);
        // 1/nu^2 rather than 1/nu keeps the position finite for nu < 0.
        const double a = std::pow(1.0 / (nt * nt), kThird);
        const double pa = (p1 * alpha) * p2;

        // In-plane coordinates.
        const double X = (((1.0 - (p1 * p1) * alpha) * cK + pa * sK) - p2) * a;
        const double Y = (((1.0 - (p2 * p2) * alpha) * sK + pa * cK) - p1) * a;

        const double rx = X * eXx + Y * eYx;
        const double ry = X * eXy + Y * eYy;
        const double rz = eXz * X + eYz * Y;
        double* pos = rv + 3 * i;
        pos[0] = rx * Re;
        pos[1] = ry * Re;
        pos[2] = rz * Re;

        const double r = ((1.0 - p1 * sK) - p2 * cK) * a;
        const double ir = 1.0 / r;
        const double rdot = (p2 * sK - p1 * cK) * (std::sqrt(a) * ir);
        const double xr = X * ir;
        const double yr = Y * ir;

        // Generalised angular momentum, then the true one through the J2 potential:
        // h = sqrt(c^2 - 2 r^2 U).
        const double c = std::pow(1.0 / nt, kThird) * beta;
        const double zr = rz * ir;
        const double U = (k / ((r * r) * r)) * (1.0 - 3.0 * zr * zr);
        const double h = std::sqrt(c * c - U * (r * (r + r)));
        const double hr = ir * h;

        const double Xd = rdot * xr - yr * hr;
        const double Yd = rdot * yr + xr * hr;

        const double vx = Xd * eXx + Yd * eYx;
        const double vy = Xd * eXy + Yd * eYy;
        const double vz = eXz * Xd + eYz * Yd;
        double* vel = rpv + 3 * i;
        vel[0] = vx * fv;
        vel[1] = vy * fv;
        vel[2] = vz * fv;
    }
}

}  // namespace kelvane_core::geqoe
