/*
 * Propagates 6x6 covariances through transition matrices and expresses state differences and
 * covariances in the RTN frame of a reference state. Both covariance kernels build a 6x6 transform
 * and pass it to congruence, which forms A S A^T using caller-supplied scratch. rtn_basis supplies
 * the rotation rows. Where it fails, the difference and covariance kernels fill that state's
 * output with NaN and go on to the next state.
 */
#include "orbfast/kernels/covariance_frames.hpp"

#include <cmath>
#include <limits>

namespace kelvane_core::geqoe {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// out = A S A^T for 6x6 row-major matrices, the upper triangle computed, the lower its
// mirror; `work` holds A S.
void congruence(const double* A, const double* S, double* out, double* work) {
    for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k) sum += A[i * 6 + k] * S[k * 6 + j];
            work[i * 6 + j] = sum;
        }
    }
    // A^T is never formed: row j of A serves as column j of A^T, so out must not be A, which this
    // pass still reads.
    for (int i = 0; i < 6; ++i) {
        for (int j = i; j < 6; ++j) {
            double sum = 0.0;
            for (int k = 0; k < 6; ++k) sum += work[i * 6 + k] * A[j * 6 + k];
            out[i * 6 + j] = sum;
            out[j * 6 + i] = sum;
        }
    }
}

}  // namespace

void propagate_covariance_kernel(const double* phi, const double* p0, double* p, std::size_t n,
                                 std::size_t m, bool shared) {
    double A[36];
    double work[36];
    for (std::size_t s = 0; s < n; ++s) {
        // With shared set, every state reads the single P0; otherwise state s reads its own
        // 36-entry block.
        const double* S = shared ? p0 : p0 + 36 * s;
        const double* F = phi + 36 * m * s;
        for (std::size_t k = 0; k < m; ++k) {
            // phi stores time innermost, so a stride-m gather builds PHI_k row-major; for example,
            // with m = 3 and k = 2, entry 7 (row 1, column 1) comes from F[7*3 + 2] = F[23].
            for (int ij = 0; ij < 36; ++ij) A[ij] = F[ij * m + k];
            congruence(A, S, p + 36 * (s * m + k), work);
        }
    }
}

bool rtn_basis(const double* ref, double basis[9]) {
    for (int k = 0; k < 6; ++k) {
        if (!std::isfinite(ref[k])) return false;
    }
    const double* r = ref;
    const double* v = ref + 3;
    const double h[3] = {r[1] * v[2] - r[2] * v[1], r[2] * v[0] - r[0] * v[2],
                         r[0] * v[1] - r[1] * v[0]};
    const double rn = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double hn = std::sqrt(h[0] * h[0] + h[1] * h[1] + h[2] * h[2]);
    // The negated comparisons also reject NaN norms; h = 0 means r is parallel to v, which leaves
    // N undefined.
    if (!(rn > 0.0) || !(hn > 0.0)) return false;
    double* R = basis;
    double* T = basis + 3;
    double* N = basis + 6;
    for (int k = 0; k < 3; ++k) {
        R[k] = r[k] / rn;
        N[k] = h[k] / hn;
    }
    // T needs no normalising: N is perpendicular to R and both are unit vectors.
    T[0] = N[1] * R[2] - N[2] * R[1];
    T[1] = N[2] * R[0] - N[0] * R[2];
    T[2] = N[0] * R[1] - N[1] * R[0];
    return true;
}

void rtn_difference_kernel(const double* y, const double* ref, double* out, std::size_t n) {
    double B[9];
    for (std::size_t s = 0; s < n; ++s) {
        const double* a = y + 6 * s;
        const double* b = ref + 6 * s;
        double* o = out + 6 * s;
        if (!rtn_basis(b, B)) {
            for (int k = 0; k < 6; ++k) o[k] = kNaN;
            continue;
        }
        const double d[6] = {a[0] - b[0], a[1] - b[1], a[2] - b[2],
                             a[3] - b[3], a[4] - b[4], a[5] - b[5]};
        for (int i = 0; i < 3; ++i) {
            // Row i of B is R, T or N, so each output is one dot product, and the velocity
            // difference uses the same rows.
            o[i] = B[3 * i] * d[0] + B[3 * i + 1] * d[1] + B[3 * i + 2] * d[2];
            o[3 + i] = B[3 * i] * d[3] + B[3 * i + 1] * d[4] + B[3 * i + 2] * d[5];
        }
    }
}

void rtn_covariance_kernel(const double* p, const double* ref, double* out, std::size_t n) {
    double B[9];
    double A[36];
    double work[36];
    for (std::size_t s = 0; s < n; ++s) {
        double* o = out + 36 * s;
        if (!rtn_basis(ref + 6 * s, B)) {
            for (int k = 0; k < 36; ++k) o[k] = kNaN;
            continue;
        }
        // Zeroing keeps the off-diagonal 3x3 blocks at 0, so A becomes diag(B, B).
        for (int k = 0; k < 36; ++k) A[k] = 0.0;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                A[i * 6 + j] = B[3 * i + j];
                A[(i + 3) * 6 + (j + 3)] = B[3 * i + j];
            }
        }
        congruence(A, p + 36 * s, o, work);
    }
}

}  // namespace kelvane_core::geqoe
