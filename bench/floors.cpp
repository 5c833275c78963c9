// Floors for the benchmark suite: the time per state of nothing but the C maths-library
// calls and divisions each kernel has to make, over 10^6 varied arguments, plus two
// memory/arithmetic floors of the Taylor evaluations. Built with the kernels' own flags
// (no contraction, no fast-math), never installed.
//
//   kelvane_floors [n] [repeats] [name ...]
//
// prints one line per floor (all of them, or only those named): name, median ns per
// state over `repeats` runs, minimum, and a checksum that keeps the optimiser from
// dropping the work.
//
// Which calls each kernel makes per state is not written here: CMake generates the
// list of floors from bench/floor_counts.txt (floor_table.inc, one math_floor per row),
// and the driver composes the Kepler parts from `kepler_sweep` and the sweep count of
// the benchmark's own inputs.
#include <sys/mman.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kThird = 0.3333333333333333;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Varied, realistic arguments: the ranges of the quantities the kernels pass to each
// call for bound orbits from LEO to beyond GEO (normalised units).
struct Args {
    std::vector<double> e2;              // -2E in [0.15, 1]: base of pow(., 1.5)
    std::vector<double> inu2;            // 1/nu~^2 in [1, 40]: base of pow(., 1/3)
    std::vector<double> sq[5];           // radicands
    std::vector<double> ang;             // angles for sincos
    std::vector<double> lon;             // longitudes for fmod, [-pi, 3 pi]
    std::vector<double> ys, xs;          // atan2 arguments, every quadrant
    std::vector<double> num[4], den[4];  // division operands

    explicit Args(std::size_t n) {
        std::mt19937_64 gen(20240601);
        auto fill = [&](std::vector<double>& v, double lo, double hi) {
            std::uniform_real_distribution<double> d(lo, hi);
            v.resize(n);
            for (double& x : v) x = d(gen);
        };
        fill(e2, 0.15, 1.0);
        fill(inu2, 1.0, 40.0);
        for (auto& v : sq) fill(v, 0.05, 60.0);
        fill(ang, 0.0, kTwoPi);
        fill(lon, -kPi, 3.0 * kPi);
        std::vector<double> th, rho;
        fill(th, -kPi, kPi);
        fill(rho, 0.3, 1.7);
        ys.resize(n);
        xs.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            ys[i] = rho[i] * std::sin(th[i]);
            xs[i] = rho[i] * std::cos(th[i]);
        }
        for (auto& v : num) fill(v, -3.0, 3.0);
        for (auto& v : den) fill(v, 0.4, 2.5);
    }
};

// Exponents of the extra pow calls, read through volatile so that no call is folded
// into a product (pow(x, 2.0) would be) or turned into a constant.
volatile double g_exponents[16] = {1.5,
                                   kThird,
                                   0.6666666666666666,
                                   1.3333333333333333,
                                   1.6666666666666667,
                                   3.0,
                                   4.0,
                                   5.0,
                                   3.0,
                                   4.0,
                                   3.0,
                                   5.0,
                                   4.0,
                                   3.0,
                                   6.0,
                                   4.0};

// One floor: per state, SC sincos, PW pow, AT atan2, SQ sqrt, FM fmod and DV divisions,
// all on independent varied arguments, results combined into out[i]. Every call and
// division has operands of its own, so none can be merged with another.
template <int SC, int PW, int AT, int SQ, int FM, int DV>
void math_floor(const Args& a, double* out, std::size_t n) {
    double ex[PW > 0 ? PW : 1];
    for (int p = 0; p < PW; ++p) ex[p] = g_exponents[p];
    for (std::size_t i = 0; i < n; ++i) {
        double s = 0.0;
        for (int c = 0; c < SC; ++c) s += std::sin(a.ang[i] + c) + std::cos(a.ang[i] + c);
        for (int p = 0; p < PW; ++p) {
            const double base = p == 0 ? a.e2[i] : p == 1 ? a.inu2[i] : a.sq[p % 5][i];
            s += std::pow(base, ex[p]);
        }
        for (int t = 0; t < AT; ++t) s += std::atan2(a.ys[i], a.xs[i] + t);
        for (int q = 0; q < SQ; ++q) s += std::sqrt(a.sq[q % 5][i] + q);
        for (int f = 0; f < FM; ++f) s += std::fmod(a.lon[i] + f, kTwoPi);
        double d0 = 0.0, d1 = 0.0;
        for (int d = 0; d < DV; ++d) {
            const double q = (a.num[d & 3][i] + d) / a.den[(d >> 2) & 3][i];
            if (d & 1) {
                d1 += q;
            } else {
                d0 += q;
            }
        }
        out[i] = s + (d0 + d1);
    }
}

using Body = void (*)(const Args&, double*, std::size_t);

// Writing 42 doubles per offset into new memory in the layout of a GEqOE propagation
// result: (M, 6) state rows and 36 contiguous runs of M transition entries. Memory is
// fresh for every run and advised for huge pages, as NumPy does with its large arrays.
double write42(const std::vector<double>& dt, std::size_t M) {
    const std::size_t bytes = 42 * M * sizeof(double);
    auto t0 = std::chrono::steady_clock::now();
    auto* buf = static_cast<double*>(std::malloc(bytes));
#ifdef MADV_HUGEPAGE
    if (bytes >= (std::size_t{4} << 20)) {
        // Align down to the page the way NumPy's allocator does before advising.
        auto p = reinterpret_cast<std::uintptr_t>(buf);
        auto start = p & ~static_cast<std::uintptr_t>(4095);
        madvise(reinterpret_cast<void*>(start), bytes + (p - start), MADV_HUGEPAGE);
    }
#endif
    double* rows = buf;
    double* runs = buf + 6 * M;
    for (std::size_t k = 0; k < M; ++k) {
        for (int c = 0; c < 6; ++c) rows[6 * k + c] = dt[k];
    }
    for (int e = 0; e < 36; ++e) {
        double* run = runs + static_cast<std::size_t>(e) * M;
        for (std::size_t k = 0; k < M; ++k) run[k] = dt[k];
    }
    auto t1 = std::chrono::steady_clock::now();
    volatile double sink = buf[M * 17 + 3];
    (void)sink;
    std::free(buf);
    return std::chrono::duration<double>(t1 - t0).count();
}

// Two 6x6 products per offset, sums from 0.0 in increasing m, on blocks that stay in
// cache (the floor is the arithmetic, not the memory traffic).
void mat_pairs(const Args& a, double* out, std::size_t n) {
    constexpr std::size_t kBlocks = 64;
    static double J[kBlocks][36], Phi[kBlocks][36], P[36];
    static bool init = false;
    if (!init) {
        for (std::size_t b = 0; b < kBlocks; ++b) {
            for (int e = 0; e < 36; ++e) {
                J[b][e] = a.num[e & 3][b * 36 + e];
                Phi[b][e] = a.den[e & 3][b * 36 + e];
            }
        }
        for (int e = 0; e < 36; ++e) P[e] = a.num[1][e];
        init = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const double* Jb = J[i % kBlocks];
        const double* Fb = Phi[(i * 7) % kBlocks];
        double A[36];
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c) {
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) sum += Jb[6 * r + m] * Fb[6 * m + c];
                A[6 * r + c] = sum;
            }
        }
        double s = 0.0;
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c) {
                double sum = 0.0;
                for (int m = 0; m < 6; ++m) sum += A[6 * r + m] * P[6 * m + c];
                s += sum;
            }
        }
        out[i] = s;
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 7;
    auto wanted = [&](const char* name) {
        if (argc <= 3) return true;
        for (int a = 3; a < argc; ++a) {
            if (std::strcmp(argv[a], name) == 0) return true;
        }
        return false;
    };
    const Args args(n);
    std::vector<double> out(n);

    struct Named {
        const char* name;
        Body body;
    };
    const Named floors[] = {
#include "floor_table.inc"
        {"mat6_pair", &mat_pairs},
    };

    std::printf("# floor ns_per_state_median ns_per_state_min checksum (n=%zu, repeats=%d)\n",
                n, repeats);
    for (const Named& f : floors) {
        if (!wanted(f.name)) continue;
        std::vector<double> times;
        double checksum = 0.0;
        for (int r = 0; r < repeats; ++r) {
            auto t0 = std::chrono::steady_clock::now();
            f.body(args, out.data(), n);
            auto t1 = std::chrono::steady_clock::now();
            times.push_back(std::chrono::duration<double>(t1 - t0).count());
            checksum += out[r % n];
        }
        for (std::size_t i = 0; i < n; i += 997) checksum += out[i];
        std::printf("%s %.3f %.3f %.6g\n", f.name, median(times) * 1e9 / n,
                    *std::min_element(times.begin(), times.end()) * 1e9 / n, checksum);
    }
    if (wanted("write42")) {
        std::vector<double> times;
        for (int r = 0; r < repeats; ++r) times.push_back(write42(args.ang, n));
        std::printf("write42 %.3f %.3f 0\n", median(times) * 1e9 / n,
                    *std::min_element(times.begin(), times.end()) * 1e9 / n);
    }
    return 0;
}
