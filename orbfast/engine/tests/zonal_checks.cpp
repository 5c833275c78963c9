// Checks of the zonal model (zonal_model.hpp) and of its generated recurrences
// (zonal8_recurrences.hpp, degree 8), before the engine runs them. Built with the kernels'
// flags under -DKELVANE_BUILD_ENGINE_CHECKS=ON, never installed; tests/test_zonal_model.py runs
// it when a build has it.
//
//   kelvane_zonal_checks CHECK     # one check: prints its measures, exit status 0 or 1
//   kelvane_zonal_checks list      # the checks' names, one a line
//   kelvane_zonal_checks counts    # operations of one value pass, J2 against zonal
//
// The checks:
//   potential    each degree's potential against the textbook formula (closed-form P_n,
//                std::pow), and Earth's J2..J8 in km and s
//   gradient     the acceleration against minus the potential's gradient by central
//                differences, each degree alone and Earth's J2..J8
//   j2           the J2-only model against j2_model.hpp's acceleration and potential
//   symmetry     a rotation of the position about z rotates the acceleration and keeps
//                the potential
//   degree       the terms of degree n alone have the bits of degree 8 with zero
//                constants above n
//   recurrences  the generated pass<K>: coefficient 0 has the model's bits; every
//                coefficient matches the model evaluated on truncated series; the
//                polynomial matches a fine Runge-Kutta integration after 30 s
//   tangents     the generated tangent_pass<K> against central differences of the
//                acceleration's series along the shifted path
//   lanes        the generated pass<K> on four packed lanes: each lane has the bits of its
//                state on doubles
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "orbfast/engine/series_arithmetic.hpp"

namespace {

// ---- a value that counts its operations ------------------------------------------------

struct Tally {
    long add = 0, mul = 0, div = 0, sqrt = 0, neg = 0;
};
Tally g_tally;

struct Cnt {
    double v = 0.0;
    Cnt() = default;
    Cnt(double x) : v(x) {}  // NOLINT: implicit on purpose, a constant operand
};
inline Cnt operator+(Cnt a, Cnt b) { return ++g_tally.add, Cnt(a.v + b.v); }
inline Cnt operator-(Cnt a, Cnt b) { return ++g_tally.add, Cnt(a.v - b.v); }
inline Cnt operator*(Cnt a, Cnt b) { return ++g_tally.mul, Cnt(a.v * b.v); }
inline Cnt operator/(Cnt a, Cnt b) { return ++g_tally.div, Cnt(a.v / b.v); }
inline Cnt operator-(Cnt a) { return ++g_tally.neg, Cnt(-a.v); }

// ---- a tangent: three directions --------------------------------------------------------

struct T3 {
    double d[3];
};
inline T3 operator+(const T3& a, const T3& b) {
    return {{a.d[0] + b.d[0], a.d[1] + b.d[1], a.d[2] + b.d[2]}};
}
inline T3 operator-(const T3& a, const T3& b) {
    return {{a.d[0] - b.d[0], a.d[1] - b.d[1], a.d[2] - b.d[2]}};
}
inline T3 operator-(const T3& a) { return {{-a.d[0], -a.d[1], -a.d[2]}}; }
inline T3 operator*(const T3& a, double b) { return {{a.d[0] * b, a.d[1] * b, a.d[2] * b}}; }
inline T3 operator*(double a, const T3& b) { return {{a * b.d[0], a * b.d[1], a * b.d[2]}}; }
inline T3 operator/(const T3& a, double b) { return {{a.d[0] / b, a.d[1] / b, a.d[2] / b}}; }

}  // namespace

// Found by the generated code's qualified calls, declared before it.
namespace kelvane_core::geqoe::series {
inline Cnt root0(const Cnt& a) { return ++g_tally.sqrt, Cnt(std::sqrt(a.v)); }
}  // namespace kelvane_core::geqoe::series

#include "orbfast/engine/j2_model.hpp"
#include "orbfast/engine/j2_recurrences.hpp"
#include "orbfast/engine/span_engine.hpp"
#include "orbfast/engine/zonal8_recurrences.hpp"
#include "orbfast/engine/zonal_model.hpp"

namespace {

namespace eng = kelvane_core::geqoe;
namespace zrec = kelvane_core::geqoe::zonal8_recurrences;
namespace jrec = kelvane_core::geqoe::j2_recurrences;
constexpr int kOrder = eng::kMaxSpanOrder;
constexpr int kCoefficients = kOrder + 3;
constexpr int kDegree = eng::kZonalMaxDegree;
constexpr double kEps = 2.220446049250313e-16;

// ---- truncated Taylor series, the plain way ---------------------------------------------

// Every operation computes all coefficients 0..kOrder with the textbook sums (no split
// into even and odd terms, no shared reciprocals): an evaluation independent of the
// generated recurrences and of series_arithmetic.hpp.
struct Jet {
    double c[kOrder + 1] = {};
};
Jet constant(double v) {
    Jet r;
    r.c[0] = v;
    return r;
}
Jet operator+(const Jet& a, const Jet& b) {
    Jet r;
    for (int k = 0; k <= kOrder; ++k) r.c[k] = a.c[k] + b.c[k];
    return r;
}
Jet operator-(const Jet& a, const Jet& b) {
    Jet r;
    for (int k = 0; k <= kOrder; ++k) r.c[k] = a.c[k] - b.c[k];
    return r;
}
Jet operator*(const Jet& a, const Jet& b) {
    Jet r;
    for (int k = 0; k <= kOrder; ++k) {
        for (int j = 0; j <= k; ++j) r.c[k] += a.c[j] * b.c[k - j];
    }
    return r;
}
Jet operator/(const Jet& a, const Jet& b) {
    Jet q;
    for (int k = 0; k <= kOrder; ++k) {
        double s = a.c[k];
        for (int j = 0; j < k; ++j) s -= q.c[j] * b.c[k - j];
        q.c[k] = s / b.c[0];
    }
    return q;
}
Jet sqrt(const Jet& a) {
    Jet s;
    s.c[0] = std::sqrt(a.c[0]);
    for (int k = 1; k <= kOrder; ++k) {
        double t = a.c[k];
        for (int j = 1; j < k; ++j) t -= s.c[j] * s.c[k - j];
        s.c[k] = t / (2.0 * s.c[0]);
    }
    return s;
}
Jet operator+(double a, const Jet& b) { return constant(a) + b; }
Jet operator-(const Jet& a, double b) { return a - constant(b); }
Jet operator*(double a, const Jet& b) { return constant(a) * b; }
Jet operator/(double a, const Jet& b) { return constant(a) / b; }

// ---- models and positions ---------------------------------------------------------------

// Earth in km and s: J2..J6 as the propagation's tests use them; J7 and J8 of Earth's
// size and sign (EGM96-like), here only to give the top degrees weight.
eng::ZonalModel earth(int nmax = kDegree) {
    const double J[kDegree + 1] = {
        0.0,           0.0,      1.08262668e-3, -2.53265649e-6, -1.61962159e-6, -2.27296083e-7,
        5.40681239e-7, -3.52e-7, -2.05e-7};
    eng::ZonalModel m;
    m.Re = 6378.137;
    m.mu = 398600.4418;
    for (int n = 2; n <= nmax; ++n) m.J[n] = J[n];
    m.nmax = nmax;
    return m;
}

// Degree n alone, in units of Re and mu (and mu = 0: the term of degree n alone).
std::vector<double> single_degree(int n, double mu) {
    std::vector<double> c(eng::kZonalConstants, 0.0);
    c[0] = mu;
    c[eng::zonal_strength(n)] = 1.0;
    return c;
}

struct Position {
    double x, y, z;
};
// In units of Re: low and high, equatorial, polar (on the axis too), both hemispheres.
const Position kUnitPositions[] = {
    {1.05, 0.0, 0.0}, {0.0, 1.3, 0.4},    {0.3, -0.2, 1.1}, {-0.9, 0.7, -0.8},
    {1e-9, 0.0, 1.2}, {0.0, 0.0, -1.15},  {2.4, 1.9, 1.3},  {-4.0, -3.0, 6.5},
    {0.6, 0.8, 0.05}, {-1.2, 0.3, -0.35},
};
Position in_km(const Position& p) { return {p.x * 6378.137, p.y * 6378.137, p.z * 6378.137}; }

template <int Degree = kDegree>
void acceleration(const Position& p, const double* c, double* a) {
    eng::zonal_acceleration<Degree>(p.x, p.y, p.z, c, a[0], a[1], a[2]);
}
double potential(const Position& p, const double* c) {
    return eng::zonal_potential(p.x, p.y, p.z, c);
}
double norm(const double* a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }

// ---- reporting --------------------------------------------------------------------------

bool g_failed = false;
void measure(const std::string& what, double value, double bound) {
    const bool ok = value <= bound;  // NaN fails
    if (!ok) g_failed = true;
    std::printf("%-58s %10.3e  (bound %.1e)%s\n", what.c_str(), value, bound,
                ok ? "" : "  FAIL");
}

// ---- the checks -------------------------------------------------------------------------

// P_n(u) in closed form, n = 0..8.
double legendre_closed(int n, double u) {
    const double u2 = u * u;
    switch (n) {
        case 2:
            return (3 * u2 - 1) / 2;
        case 3:
            return u * (5 * u2 - 3) / 2;
        case 4:
            return (35 * u2 * u2 - 30 * u2 + 3) / 8;
        case 5:
            return u * (63 * u2 * u2 - 70 * u2 + 15) / 8;
        case 6:
            return (231 * u2 * u2 * u2 - 315 * u2 * u2 + 105 * u2 - 5) / 16;
        case 7:
            return u * (429 * u2 * u2 * u2 - 693 * u2 * u2 + 315 * u2 - 35) / 16;
        case 8:
            return (6435 * u2 * u2 * u2 * u2 - 12012 * u2 * u2 * u2 + 6930 * u2 * u2 -
                    1260 * u2 + 35) /
                   128;
        default:
            return NAN;
    }
}

void check_potential() {
    // Each degree alone (mu = 0): c_n P_n(u) / r^(n+1).
    for (int n = 2; n <= kDegree; ++n) {
        const std::vector<double> c = single_degree(n, 0.0);
        double worst = 0.0;
        for (const Position& p : kUnitPositions) {
            const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            const double want = legendre_closed(n, p.z / r) / std::pow(r, n + 1);
            worst = std::max(
                worst, std::fabs(potential(p, c.data()) - want) / std::pow(r, -(n + 1.0)));
        }
        measure("potential, degree " + std::to_string(n) + " alone: |error| r^(n+1)", worst,
                64 * kEps);
    }
    // Earth: -mu/r (1 - sum J_n (Re/r)^n P_n(u)); the zonal part (mu = 0 in the constants,
    // where it stands alone) against the formula's.
    const eng::ZonalModel m = earth();
    double c[eng::kZonalConstants];
    eng::zonal_constants(m, c);
    c[0] = 0.0;
    double worst = 0.0;
    for (const Position& unit : kUnitPositions) {
        const Position p = in_km(unit);
        const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        double sum = 0.0;
        for (int n = 2; n <= kDegree; ++n)
            sum += m.J[n] * std::pow(m.Re / r, n) * legendre_closed(n, p.z / r);
        const double want = m.mu / r * sum;
        worst = std::max(worst, std::fabs(potential(p, c) - want) / std::fabs(want));
    }
    measure("potential, Earth J2..J8 in km: relative error of the zonal part", worst,
            64 * kEps);
}

// Minus the gradient by the four-point central difference (error O(h^4)).
void gradient_by_differences(const Position& p, const double* c, double h, double* g) {
    for (int i = 0; i < 3; ++i) {
        auto at = [&](double s) {
            Position q = p;
            (i == 0 ? q.x : i == 1 ? q.y : q.z) += s;
            return potential(q, c);
        };
        g[i] = -((at(-2 * h) - at(2 * h)) + 8.0 * (at(h) - at(-h))) / (12.0 * h);
    }
}

void check_gradient() {
    for (int n = 2; n <= kDegree; ++n) {
        const std::vector<double> c = single_degree(n, 0.0);
        double worst = 0.0;
        for (const Position& p : kUnitPositions) {
            double a[3], g[3];
            acceleration(p, c.data(), a);
            const double r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
            gradient_by_differences(p, c.data(), 1e-4 * r, g);
            const double d[3] = {a[0] - g[0], a[1] - g[1], a[2] - g[2]};
            worst = std::max(worst, norm(d) / norm(a));
        }
        measure("gradient, degree " + std::to_string(n) + " alone: relative error", worst,
                1e-9);
    }
    const eng::ZonalModel m = earth();
    double c[eng::kZonalConstants], k[eng::kZonalConstants];
    eng::zonal_constants(m, c);
    eng::zonal_constants(m, k);
    k[0] = 0.0;  // the zonal terms alone: mu's part would swamp them
    double worst = 0.0;
    for (const Position& unit : kUnitPositions) {
        const Position p = in_km(unit);
        double a[3], g[3];
        acceleration(p, k, a);
        gradient_by_differences(p, k, 1e-4 * 6378.137, g);
        const double d[3] = {a[0] - g[0], a[1] - g[1], a[2] - g[2]};
        worst = std::max(worst, norm(d) / norm(a));
    }
    measure("gradient, Earth J2..J8 in km (mu = 0): relative error", worst, 1e-9);
}

void check_j2() {
    const double J2 = 1.08262668e-3, Re = 6378.137, mu = 398600.4418;
    const eng::J2Model j2{J2, Re, mu};
    double cj[eng::kJ2Constants], cz[eng::kZonalConstants];
    eng::j2_constants(j2, cj);
    eng::zonal_constants(eng::zonal_model_of_j2(J2, Re, mu), cz);
    // The J2 terms alone too (mu = 0 in both), whose difference the central term would hide.
    double cj0[eng::kJ2Constants], cz0[eng::kZonalConstants];
    std::copy(cj, cj + eng::kJ2Constants, cj0);
    std::copy(cz, cz + eng::kZonalConstants, cz0);
    cj0[0] = cz0[0] = 0.0;
    double worst_a = 0.0, worst_u = 0.0, worst_a0 = 0.0, worst_u0 = 0.0;
    for (const Position& unit : kUnitPositions) {
        const Position p = in_km(unit);
        auto difference = [&](const double* kz, const double* kj, double& worst_acc,
                              double& worst_pot) {
            double az[3], aj[3];
            acceleration(p, kz, az);
            eng::j2_acceleration(p.x, p.y, p.z, kj, aj[0], aj[1], aj[2]);
            const double d[3] = {az[0] - aj[0], az[1] - aj[1], az[2] - aj[2]};
            worst_acc = std::max(worst_acc, norm(d) / norm(aj));
            const double uj = eng::j2_potential(p.x, p.y, p.z, kj);
            worst_pot = std::max(worst_pot, std::fabs(potential(p, kz) - uj) / std::fabs(uj));
        };
        difference(cz, cj, worst_a, worst_u);
        difference(cz0, cj0, worst_a0, worst_u0);
    }
    measure("J2 alone against j2_acceleration: relative difference", worst_a, 8 * kEps);
    measure("J2 alone against j2_potential: relative difference", worst_u, 8 * kEps);
    measure("J2 terms alone (mu = 0) against j2_acceleration", worst_a0, 32 * kEps);
    measure("J2 terms alone (mu = 0) against j2_potential", worst_u0, 32 * kEps);
}

void check_symmetry() {
    const eng::ZonalModel m = earth();
    double c[eng::kZonalConstants];
    eng::zonal_constants(m, c);
    double worst_a = 0.0, worst_u = 0.0;
    for (const Position& unit : kUnitPositions) {
        const Position p = in_km(unit);
        double a[3];
        acceleration(p, c, a);
        const double u = potential(p, c);
        for (const double angle : {0.3, 1.7, -2.9, 3.14159}) {
            const double co = std::cos(angle), si = std::sin(angle);
            const Position q{co * p.x - si * p.y, si * p.x + co * p.y, p.z};
            double b[3];
            acceleration(q, c, b);
            const double ra[3] = {co * a[0] - si * a[1], si * a[0] + co * a[1], a[2]};
            const double d[3] = {b[0] - ra[0], b[1] - ra[1], b[2] - ra[2]};
            worst_a = std::max(worst_a, norm(d) / norm(a));
            worst_u = std::max(worst_u, std::fabs(potential(q, c) - u) / std::fabs(u));
        }
    }
    measure("rotation about z: acceleration, relative", worst_a, 16 * kEps);
    measure("rotation about z: potential, relative", worst_u, 8 * kEps);
}

template <int Degree>
double degree_bits(const Position& p) {
    const eng::ZonalModel m = earth(Degree);
    double c[eng::kZonalConstants];
    eng::zonal_constants(m, c);
    double a[3], b[3];
    acceleration<Degree>(p, c, a);
    acceleration<kDegree>(p, c, b);
    const double ua = eng::zonal_potential<Degree>(p.x, p.y, p.z, c);
    const double ub = eng::zonal_potential<kDegree>(p.x, p.y, p.z, c);
    // == rather than bits: a zero's sign may differ, nothing else.
    return (a[0] == b[0] && a[1] == b[1] && a[2] == b[2] && ua == ub) ? 0.0 : 1.0;
}
template <std::size_t... D>
double all_degree_bits(const Position& p, std::index_sequence<D...>) {
    return (degree_bits<static_cast<int>(D) + 2>(p) + ...);
}
void check_degree() {
    double differing = 0.0;
    for (const Position& unit : kUnitPositions) {
        differing += all_degree_bits(in_km(unit), std::make_index_sequence<kDegree - 1>{});
    }
    measure("degree n against degree 8 with zeros above n: positions differing", differing,
            0.0);
}

// ---- the generated recurrences ----------------------------------------------------------

using Work = zrec::Work<double, kCoefficients>;
using TangentWork = zrec::TangentWork<T3, kCoefficients>;

// A low, inclined and eccentric orbit, in km and km/s.
constexpr double kState[6] = {6778.137, 150.0, 900.0, -0.9, 6.4, 4.3};

template <std::size_t... K>
void value_passes(Work& w, const double* k, std::index_sequence<K...>) {
    (zrec::pass<static_cast<int>(K), double, kCoefficients>(w, k), ...);
}
struct Layout {
    static const double* value(const double* s) { return s; }
    static const double& inverse(const double& v) { return v; }
};
template <std::size_t... K>
void tangent_passes(const Work& w, TangentWork& d, const double* k, std::index_sequence<K...>) {
    (zrec::tangent_pass<static_cast<int>(K), Layout>(w, d, k), ...);
}

struct Series {
    Work w;
    double k[zrec::kFolded];
    double c[eng::kZonalConstants];
};
void build_series(Series& s) {
    eng::zonal_constants(earth(), s.c);
    zrec::fold_constants(s.c, s.k);
    for (int i = 0; i < 6; ++i) s.w.x[i][0] = kState[i];
    value_passes(s.w, s.k, std::make_index_sequence<kOrder + 1>{});
}

// The acceleration's series along the position's series of the pass (shifted by
// `shift` in coefficient 0), on plain truncated series.
void acceleration_on_jets(const Work& w, const double* c, const double* shift, Jet* a) {
    Jet r[3];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= kOrder; ++j) r[i].c[j] = w.x[i][j];
        r[i].c[0] += shift[i];
    }
    eng::zonal_acceleration(r[0], r[1], r[2], c, a[0], a[1], a[2]);
}

void derivative(const double* y, const double* c, double* f) {
    for (int i = 0; i < 3; ++i) f[i] = y[3 + i];
    eng::zonal_acceleration(y[0], y[1], y[2], c, f[3], f[4], f[5]);
}

void check_recurrences() {
    Series s;
    build_series(s);
    // Coefficient 0 is the model's own double evaluation.
    double a[3];
    eng::zonal_acceleration(kState[0], kState[1], kState[2], s.c, a[0], a[1], a[2]);
    double differing = 0.0;
    for (int i = 0; i < 3; ++i) differing += std::memcmp(&a[i], &s.w.x[3 + i][1], 8) != 0;
    measure("pass<0>: acceleration components not the model's bits", differing, 0.0);

    // Coefficient j of the acceleration, scaled by T^j (T = 1/n, the time an orbit takes to
    // turn a radian), against the model on plain series, relative to |a|.
    Jet aj[3];
    const double none[3] = {0.0, 0.0, 0.0};
    acceleration_on_jets(s.w, s.c, none, aj);
    const double r = norm(kState);
    const double T = std::sqrt(r * r * r / s.c[0]);
    double worst = 0.0;
    for (int j = 0; j < kOrder; ++j) {
        for (int i = 0; i < 3; ++i) {
            const double generated = s.w.x[3 + i][j + 1] * (j + 1);
            worst =
                std::max(worst, std::fabs(generated - aj[i].c[j]) * std::pow(T, j) / norm(a));
        }
    }
    measure("pass<K>: acceleration coefficients against plain series (scaled)", worst, 1e-12);

    // The polynomial after 30 s against classical Runge-Kutta with steps of 1 ms.
    const double dt = 30.0;
    double taylor[6];
    for (int i = 0; i < 6; ++i) {
        double p = s.w.x[i][kOrder];
        for (int j = kOrder - 1; j >= 0; --j) p = p * dt + s.w.x[i][j];
        taylor[i] = p;
    }
    double y[6];
    std::copy(kState, kState + 6, y);
    const int steps = 30000;
    const double h = dt / steps;
    for (int n = 0; n < steps; ++n) {
        double k1[6], k2[6], k3[6], k4[6], t[6];
        derivative(y, s.c, k1);
        for (int i = 0; i < 6; ++i) t[i] = y[i] + 0.5 * h * k1[i];
        derivative(t, s.c, k2);
        for (int i = 0; i < 6; ++i) t[i] = y[i] + 0.5 * h * k2[i];
        derivative(t, s.c, k3);
        for (int i = 0; i < 6; ++i) t[i] = y[i] + h * k3[i];
        derivative(t, s.c, k4);
        for (int i = 0; i < 6; ++i)
            y[i] += (h / 6.0) * ((k1[i] + 2.0 * k2[i]) + (2.0 * k3[i] + k4[i]));
    }
    const double d[3] = {taylor[0] - y[0], taylor[1] - y[1], taylor[2] - y[2]};
    measure("series at 30 s against Runge-Kutta: position distance (km)", norm(d), 1e-9);

    // What the degrees above J2 move in those 30 s, for scale: the same with J2 alone.
    Series j2;
    eng::zonal_constants(earth(2), j2.c);
    zrec::fold_constants(j2.c, j2.k);
    for (int i = 0; i < 6; ++i) j2.w.x[i][0] = kState[i];
    value_passes(j2.w, j2.k, std::make_index_sequence<kOrder + 1>{});
    double moved[3];
    for (int i = 0; i < 3; ++i) {
        double p = j2.w.x[i][kOrder];
        for (int j = kOrder - 1; j >= 0; --j) p = p * dt + j2.w.x[i][j];
        moved[i] = p - taylor[i];
    }
    std::printf("  (J3..J8 move the position by %.3e km in those 30 s)\n", norm(moved));
}

// The value passes on packed lanes, as the engine runs them: four states side by side,
// each lane with the bits of the same state alone on doubles.
typedef double V4 __attribute__((vector_size(32)));
using LaneWork = zrec::Work<V4, kCoefficients>;

template <std::size_t... K>
void lane_passes(LaneWork& w, const double* k, std::index_sequence<K...>) {
    (zrec::pass<static_cast<int>(K), V4, kCoefficients>(w, k), ...);
}

void check_lanes() {
    Series one;
    eng::zonal_constants(earth(), one.c);
    zrec::fold_constants(one.c, one.k);
    LaneWork lanes;
    // Lane l: the orbit turned about z by l radians and lowered by l 100 km.
    double start[4][6];
    for (int l = 0; l < 4; ++l) {
        const double co = std::cos(l), si = std::sin(l), f = 1.0 - 0.015 * l;
        const double y[6] = {f * kState[0], f * kState[1], f * kState[2],
                             kState[3],     kState[4],     kState[5]};
        for (int c = 0; c < 6; c += 3) {
            start[l][c] = co * y[c] - si * y[c + 1];
            start[l][c + 1] = si * y[c] + co * y[c + 1];
            start[l][c + 2] = y[c + 2];
        }
        for (int c = 0; c < 6; ++c) lanes.x[c][0][l] = start[l][c];
    }
    lane_passes(lanes, one.k, std::make_index_sequence<kOrder + 1>{});
    double differing = 0.0;
    for (int l = 0; l < 4; ++l) {
        for (int c = 0; c < 6; ++c) one.w.x[c][0] = start[l][c];
        value_passes(one.w, one.k, std::make_index_sequence<kOrder + 1>{});
        for (int c = 0; c < 6; ++c) {
            for (int j = 0; j <= kOrder + 1; ++j) {
                const double lane = lanes.x[c][j][l];
                differing += std::memcmp(&lane, &one.w.x[c][j], sizeof lane) != 0;
            }
        }
    }
    measure("pass<K> on four packed lanes: coefficients not the bits of one state", differing,
            0.0);
}

void check_tangents() {
    Series s;
    build_series(s);
    TangentWork d;
    for (int l = 0; l < 3; ++l) {
        for (int c = 0; c < 3; ++c) d.unit[l].d[c] = c == l ? 1.0 : 0.0;
    }
    tangent_passes(s.w, d, s.k, std::make_index_sequence<kOrder>{});
    const double r = norm(kState);
    const double T = std::sqrt(r * r * r / s.c[0]);
    const double h = 1e-3;  // km
    // |d(a)/d(r)| ~ 2 mu / r^3, the scale of every entry's error.
    const double scale = 2.0 * s.c[0] / (r * r * r);
    double worst = 0.0;
    for (int l = 0; l < 3; ++l) {
        double plus[3] = {0.0, 0.0, 0.0}, minus[3] = {0.0, 0.0, 0.0};
        plus[l] = h;
        minus[l] = -h;
        Jet ap[3], am[3];
        acceleration_on_jets(s.w, s.c, plus, ap);
        acceleration_on_jets(s.w, s.c, minus, am);
        for (int i = 0; i < 3; ++i) {
            const T3* t = d.t[zrec::kAccelerationTangent[i]];
            for (int j = 0; j < kOrder; ++j) {
                const double fd = (ap[i].c[j] - am[i].c[j]) / (2.0 * h);
                worst = std::max(worst, std::fabs(t[j].d[l] - fd) * std::pow(T, j) / scale);
            }
        }
    }
    measure("tangent_pass<K>: d(a)/d(r) coefficients against differences (scaled)", worst,
            1e-7);
}

// ---- operation counts -------------------------------------------------------------------

template <class Rec, std::size_t... K>
Tally count_passes(std::index_sequence<K...>) {
    typename Rec::template WorkOf<Cnt> w;
    double k[Rec::kFolded] = {};
    for (int i = 0; i < 6; ++i) w.x[i][0] = 1.0 + i;
    g_tally = Tally{};
    (Rec::template pass<static_cast<int>(K)>(w, k), ...);
    return g_tally;
}

struct J2Rec {
    static constexpr int kFolded = jrec::kFolded;
    template <class V>
    using WorkOf = jrec::Work<V, kCoefficients>;
    template <int K, class W>
    static void pass(W& w, const double* k) {
        jrec::pass<K, Cnt, kCoefficients>(w, k);
    }
};
struct ZonalRec {
    static constexpr int kFolded = zrec::kFolded;
    template <class V>
    using WorkOf = zrec::Work<V, kCoefficients>;
    template <int K, class W>
    static void pass(W& w, const double* k) {
        zrec::pass<K, Cnt, kCoefficients>(w, k);
    }
};

void print_counts() {
    std::printf("order  model  add  mul  div  sqrt  neg  (value passes K = 0..N, one state)\n");
    auto row = [](int N, const char* name, const Tally& t) {
        std::printf("%5d  %-5s %5ld %5ld %4ld %5ld %4ld\n", N, name, t.add, t.mul, t.div,
                    t.sqrt, t.neg);
    };
    const Tally j8 = count_passes<J2Rec>(std::make_index_sequence<9>{});
    const Tally z8 = count_passes<ZonalRec>(std::make_index_sequence<9>{});
    row(8, "J2", j8);
    row(8, "zonal", z8);
    const Tally j16 = count_passes<J2Rec>(std::make_index_sequence<kOrder + 1>{});
    const Tally z16 = count_passes<ZonalRec>(std::make_index_sequence<kOrder + 1>{});
    row(kOrder, "J2", j16);
    row(kOrder, "zonal", z16);
    std::printf("series nodes: J2 %d, zonal %d\n", jrec::kNodes, zrec::kNodes);
}

const std::pair<const char*, void (*)()> kChecks[] = {
    {"potential", check_potential},
    {"gradient", check_gradient},
    {"j2", check_j2},
    {"symmetry", check_symmetry},
    {"degree", check_degree},
    {"recurrences", check_recurrences},
    {"tangents", check_tangents},
    {"lanes", check_lanes},
};

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc == 2 ? argv[1] : "";
    if (what == "list") {
        for (const auto& [name, check] : kChecks) std::printf("%s\n", name);
        return 0;
    }
    if (what == "counts") {
        print_counts();
        return 0;
    }
    for (const auto& [name, check] : kChecks) {
        if (what == name) {
            check();
            return g_failed ? 1 : 0;
        }
    }
    std::fprintf(stderr, "usage: kelvane_zonal_checks list|counts|CHECK\n");
    return 2;
}
