/*
 * Converts between classical two-body elements and Cartesian states, row by row, six doubles per
 * row; a row that fails its checks is written as NaN and the batch goes on. Elements to state
 * builds the perifocal position and velocity from the anomaly, solving Kepler's equation with
 * kepler_elliptic for a mean anomaly, and rotates them by the P and Q columns. State to elements
 * goes through angular momentum, energy and the eccentricity vector, then chooses node and perigee
 * directions, falling back to the kDegenerate conventions for equatorial or circular orbits. Rows
 * share no state.
 */
#include "orbfast/kernels/classical_elements.hpp"

#include <cmath>
#include <limits>

#include "orbfast/kernels/reduce_longitude.hpp"

namespace kelvane_core::geqoe {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void nan_row(double* row) {
    for (int k = 0; k < 6; ++k) row[k] = kNaN;
}

// An angle into [0, 2 pi): atan2 gives (-pi, pi]; a tiny negative angle would round to
// exactly 2 pi, so it is kept as 0 instead.
double wrap_angle(double x) {
    if (x < 0.0) {
        x += kTwoPi;
        // Example: x = -1e-17 gives x + 2 pi, which rounds to 2 pi exactly, so 0 is returned.
        if (x >= kTwoPi) x = 0.0;
    }
    return x;
}

// The eccentric anomaly of the true anomaly nu (half-angle form, no cancellation near
// nu = 0 or pi).
double eccentric_of_true(double nu, double e) {
    const double h = 0.5 * nu;
    // Uses tan(E/2) = sqrt((1 - e)/(1 + e)) tan(nu/2). For nu in (-pi, pi], cos(h) >= 0, so E
    // falls in [-pi, pi] with the same sign as nu.
    return 2.0 * std::atan2(std::sqrt(1.0 - e) * std::sin(h), std::sqrt(1.0 + e) * std::cos(h));
}

}  // namespace

double kepler_elliptic(double M, double e) {
    // remainder() reduces M to [-pi, pi]. With e = 0, or M exactly 0, the root is M itself.
    M = std::remainder(M, kTwoPi);
    if (e == 0.0 || M == 0.0) return M;
    double lo = M - e;
    double hi = M + e;
    // Danby's start, inside the bracket.
    double E = M + (std::sin(M) < 0.0 ? -0.85 : 0.85) * e;
    // The negated test also rejects a NaN start.
    if (!(E > lo && E < hi)) E = 0.5 * (lo + hi);
    for (int k = 0; k < 400; ++k) {
        const double f = E - e * std::sin(E) - M;
        if (f == 0.0) break;
        // f is increasing, since its derivative 1 - e cos E >= 1 - e > 0, so f < 0 puts the root
        // above E and E becomes the new lower end.
        if (f < 0.0) {
            lo = E;
        } else {
            hi = E;
        }
        // Newton step. A step that leaves the open bracket is replaced by bisection, which
        // guarantees progress.
        double next = E - f / (1.0 - e * std::cos(E));
        if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
        const double step = std::fabs(next - E);
        E = next;
        // Relative to E itself: near M = 0 with e close to 1, E is tiny and the state
        // (the radius a (1 - e cos E) especially) depends on all its digits.
        const double resolution = 4.0 * std::numeric_limits<double>::epsilon();
        // Stops on a relative step or on a bracket no wider than the resolution; the negated width
        // test also stops on NaN.
        if (step <= resolution * std::fabs(E) ||
            !(hi - lo > resolution * std::fmax(std::fabs(lo), std::fabs(hi)))) {
            break;
        }
    }
    return E;
}

void elements_to_cartesian_kernel(const double* el, double* y, std::size_t n, double mu,
                                  AnomalyKind kind) {
    for (std::size_t s = 0; s < n; ++s) {
        const double* q = el + 6 * s;
        double* out = y + 6 * s;
        const double a = q[0], e = q[1], inc = q[2], raan = q[3], argp = q[4], anomaly = q[5];
        bool finite = true;
        for (int k = 0; k < 6; ++k) finite = finite && std::isfinite(q[k]);
        if (!finite || !(a > 0.0) || !(e >= 0.0 && e < 1.0)) {
            nan_row(out);
            continue;
        }
        // Perifocal position (xp, yp) and velocity (up, wp).
        const double b_a = std::sqrt((1.0 - e) * (1.0 + e));
        double xp, yp, up, wp;
        if (kind == AnomalyKind::true_anomaly) {
            // Semi-latus rectum p; r = p / (1 + e cos nu), and the velocity is sqrt(mu/p) (-sin
            // nu, e + cos nu).
            const double p = a * (1.0 - e) * (1.0 + e);
            const double c = std::cos(anomaly), sn = std::sin(anomaly);
            const double r = p / (1.0 + e * c);
            const double vscale = std::sqrt(mu / p);
            xp = r * c;
            yp = r * sn;
            up = -vscale * sn;
            wp = vscale * (e + c);
        } else {
            const double E = kind == AnomalyKind::mean ? kepler_elliptic(anomaly, e) : anomaly;
            const double c = std::cos(E), sn = std::sin(E);
            const double r = a * (1.0 - e * c);
            // Example: e = 0, E = 0 gives r = a and velocity (0, sqrt(mu/a)), the circular speed.
            const double vscale = std::sqrt(mu * a) / r;
            xp = a * (c - e);
            yp = a * b_a * sn;
            up = -vscale * sn;
            wp = vscale * b_a * c;
        }
        // Columns P (to perigee) and Q of Rz(RAAN) Rx(i) Rz(argp).
        const double cO = std::cos(raan), sO = std::sin(raan);
        const double cw = std::cos(argp), sw = std::sin(argp);
        const double ci = std::cos(inc), si = std::sin(inc);
        // P points to perigee and Q is 90 degrees ahead of it in the orbit plane.
        const double P[3] = {cO * cw - sO * sw * ci, sO * cw + cO * sw * ci, sw * si};
        const double Q[3] = {-cO * sw - sO * cw * ci, -sO * sw + cO * cw * ci, cw * si};
        for (int k = 0; k < 3; ++k) {
            out[k] = xp * P[k] + yp * Q[k];
            out[3 + k] = up * P[k] + wp * Q[k];
        }
    }
}

void cartesian_to_elements_kernel(const double* y, double* el, std::size_t n, double mu,
                                  AnomalyKind kind) {
    for (std::size_t s = 0; s < n; ++s) {
        const double* st = y + 6 * s;
        double* out = el + 6 * s;
        bool finite = true;
        for (int k = 0; k < 6; ++k) finite = finite && std::isfinite(st[k]);
        const double r[3] = {st[0], st[1], st[2]};
        const double v[3] = {st[3], st[4], st[5]};
        const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
        const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        const double h[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                             r[0] * v[1] - r[1] * v[0]};
        // hxy is kept separately because it serves as both the sin i part of the inclination and
        // the length of the node vector.
        const double hxy = std::sqrt(h[0] * h[0] + h[1] * h[1]);
        const double hn = std::sqrt(hxy * hxy + h[2] * h[2]);
        const double energy = 0.5 * v2 - mu / rn;
        // Checks run after the derived values are computed, so NaN or inf from bad input is caught
        // here together with the other rejections.
        if (!finite || !(rn > 0.0) || !(hn > 0.0) || !(energy < 0.0)) {
            nan_row(out);
            continue;
        }
        // Vis-viva: a = -mu / (2 energy), which is positive because energy < 0.
        const double a = -mu / (2.0 * energy);
        const double rv = r[0] * v[0] + r[1] * v[1] + r[2] * v[2];
        const double c1 = v2 - mu / rn;
        double ev[3];
        // Eccentricity vector ((v^2 - mu/r) r - (r . v) v) / mu, pointing to perigee.
        for (int k = 0; k < 3; ++k) ev[k] = (c1 * r[k] - rv * v[k]) / mu;
        const double e = std::sqrt(ev[0] * ev[0] + ev[1] * ev[1] + ev[2] * ev[2]);
        // With energy just below 0, rounding can still give e >= 1, so the row is rejected.
        if (!(e < 1.0)) {
            nan_row(out);
            continue;
        }
        const double hu[3] = {h[0] / hn, h[1] / hn, h[2] / hn};
        // hxy >= 0, so inc lies in [0, pi].
        const double inc = std::atan2(hxy, h[2]);
        // In-plane reference direction p (the ascending node, or the x axis for an
        // equatorial orbit) and q = h x p, 90 degrees ahead in the direction of motion.
        double p[3] = {1.0, 0.0, 0.0};
        double raan = 0.0;
        // Node direction z x h = (-hy, hx, 0), normalised by hxy.
        if (hxy > kDegenerate * hn) {
            p[0] = -h[1] / hxy;
            p[1] = h[0] / hxy;
            raan = wrap_angle(std::atan2(h[0], -h[1]));
        }
        const double qv[3] = {hu[1] * p[2] - hu[2] * p[1], hu[2] * p[0] - hu[0] * p[2],
                              hu[0] * p[1] - hu[1] * p[0]};
        double argp = 0.0;
        double nu;
        if (e > kDegenerate) {
            // Argument of perigee is the angle of ev in the (p, q) frame.
            argp = wrap_angle(std::atan2(ev[0] * qv[0] + ev[1] * qv[1] + ev[2] * qv[2],
                                         ev[0] * p[0] + ev[1] * p[1] + ev[2] * p[2]));
            // The true anomaly from the perigee direction itself.
            const double eu[3] = {ev[0] / e, ev[1] / e, ev[2] / e};
            const double w[3] = {hu[1] * eu[2] - hu[2] * eu[1], hu[2] * eu[0] - hu[0] * eu[2],
                                 hu[0] * eu[1] - hu[1] * eu[0]};
            nu = std::atan2(r[0] * w[0] + r[1] * w[1] + r[2] * w[2],
                            r[0] * eu[0] + r[1] * eu[1] + r[2] * eu[2]);
        } else {
            // Circular orbit: argp stays 0 and the anomaly is measured from p.
            nu = std::atan2(r[0] * qv[0] + r[1] * qv[1] + r[2] * qv[2],
                            r[0] * p[0] + r[1] * p[1] + r[2] * p[2]);
        }
        double anomaly = nu;
        if (kind != AnomalyKind::true_anomaly) {
            const double E = eccentric_of_true(nu, e);
            // For a mean anomaly, Kepler's equation M = E - e sin E is applied to the E found from
            // nu.
            anomaly = kind == AnomalyKind::mean ? E - e * std::sin(E) : E;
        }
        out[0] = a;
        out[1] = e;
        out[2] = inc;
        out[3] = raan;
        out[4] = argp;
        // Only the anomaly can be negative here, since nu, E and M all lie in [-pi, pi], so it
        // alone is wrapped into [0, 2 pi).
        out[5] = wrap_angle(anomaly);
    }
}

}  // namespace kelvane_core::geqoe
