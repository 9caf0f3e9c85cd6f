// Plain loops of the grid field formulas, the yardstick for the library's kernels in
// bench_field_kernels.py and bench_biot_savart.py. Compiled by those scripts at run time with
// -O3 -march=native -ffp-contract=off (and -fno-math-errno, which only drops errno so the
// compiler may vectorise the square root); never built into the package.
//
// Each loop evaluates the formula in its stated order of operations and summation, so its
// results must equal the library's bit for bit. Grid points are taken in blocks that stay in
// cache while every source passes over them, copied into rows that start at different
// offsets modulo 4 KiB, as a careful hand-written loop would: this changes no sum (each grid
// value still sees the sources in order) and makes the yardstick the arithmetic, not the
// memory traffic. (Without the copy, a store to B[k] and the next load of X[k + lanes] in
// arrays at the same page offset wait on each other, which costs up to half the speed.)
#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {
constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kFourPi = 12.566370614359172;
constexpr double kCutoff = 1e-12;
constexpr std::size_t kBlock = 512;
constexpr std::size_t kRow = kBlock + 8;

// Six block rows: x, y, z and the three sums.
struct Rows {
    double buf[6 * kRow];
    double* r(int i) { return buf + i * kRow; }
};

void load_block(Rows& w, const double* X, const double* Y, const double* Z, const double* Bx,
                const double* By, const double* Bz, std::size_t k0, std::size_t len) {
    const double* src[6] = {X, Y, Z, Bx, By, Bz};
    for (int i = 0; i < 6; ++i) std::copy(src[i] + k0, src[i] + k0 + len, w.r(i));
}

void store_block(Rows& w, double* Bx, double* By, double* Bz, std::size_t k0, std::size_t len) {
    double* dst[3] = {Bx, By, Bz};
    for (int i = 0; i < 3; ++i) std::copy(w.r(3 + i), w.r(3 + i) + len, dst[i] + k0);
}
}  // namespace

extern "C" {

// Open polyline P of np points, segment s from P[s] to P[s+1] at its midpoint.
void ref_wire_grid(const double* X, const double* Y, const double* Z, std::size_t n,
                   const double* P, std::size_t np, double current, double* Bx, double* By,
                   double* Bz) {
    if (np < 2) return;
    const double f = current * kInvFourPi;
    static Rows w;
    double *x = w.r(0), *y = w.r(1), *z = w.r(2), *bx = w.r(3), *by = w.r(4), *bz = w.r(5);
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t len = std::min(n - k0, kBlock);
        load_block(w, X, Y, Z, Bx, By, Bz, k0, len);
        for (std::size_t s = 0; s + 1 < np; ++s) {
            const double* a = P + 3 * s;
            const double* b = a + 3;
            const double mx = (a[0] + b[0]) * 0.5, my = (a[1] + b[1]) * 0.5,
                         mz = (a[2] + b[2]) * 0.5;
            const double lx = b[0] - a[0], ly = b[1] - a[1], lz = b[2] - a[2];
            for (std::size_t k = 0; k < len; ++k) {
                const double rx = x[k] - mx, ry = y[k] - my, rz = z[k] - mz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double d = std::sqrt(q);
                if (d < kCutoff) continue;
                const double c = 1.0 / (q * d);
                bx[k] += (rz * ly - ry * lz) * f * c;
                by[k] += (lz * rx - rz * lx) * f * c;
                bz[k] += (ry * lx - rx * ly) * f * c;
            }
        }
        store_block(w, Bx, By, Bz, k0, len);
    }
}

// Point dipoles pos[p], mom[p] (np of each, x, y, z per row), in row order per grid value.
void ref_dipole_grid(const double* X, const double* Y, const double* Z, std::size_t n,
                     const double* pos, const double* mom, std::size_t np, double* Bx, double* By,
                     double* Bz) {
    static Rows w;
    double *x = w.r(0), *y = w.r(1), *z = w.r(2), *bx = w.r(3), *by = w.r(4), *bz = w.r(5);
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t len = std::min(n - k0, kBlock);
        load_block(w, X, Y, Z, Bx, By, Bz, k0, len);
        for (std::size_t p = 0; p < np; ++p) {
            const double px = pos[3 * p], py = pos[3 * p + 1], pz = pos[3 * p + 2];
            const double mx = mom[3 * p], my = mom[3 * p + 1], mz = mom[3 * p + 2];
            for (std::size_t k = 0; k < len; ++k) {
                const double rx = x[k] - px, ry = y[k] - py, rz = z[k] - pz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double d = std::sqrt(q);
                if (d < kCutoff) continue;
                const double g = ((rx * mx + ry * my + rz * mz) / d) * 3.0 / d / d;
                const double c = 1.0 / (q * d);
                bx[k] += (g * rx - mx) * kInvFourPi * c;
                by[k] += (g * ry - my) * kInvFourPi * c;
                bz[k] += (g * rz - mz) * kInvFourPi * c;
            }
        }
        store_block(w, Bx, By, Bz, k0, len);
    }
}

// Closed curve C of nc points (segment i from C[i] to C[(i+1) mod nc]), velocity at the m
// points G (x, y, z per row) into out (same layout), |R|^3 as q*sqrt(q).
void ref_velocity_grid(const double* C, std::size_t nc, const double* G, std::size_t m,
                       double circulation, double* out) {
    std::fill(out, out + 3 * m, 0.0);
    if (nc <= 1) return;
    static Rows w;
    double *gx = w.r(0), *gy = w.r(1), *gz = w.r(2), *ux = w.r(3), *uy = w.r(4), *uz = w.r(5);
    for (std::size_t k0 = 0; k0 < m; k0 += kBlock) {
        const std::size_t len = std::min(m - k0, kBlock);
        for (std::size_t k = 0; k < len; ++k) {
            gx[k] = G[3 * (k0 + k)];
            gy[k] = G[3 * (k0 + k) + 1];
            gz[k] = G[3 * (k0 + k) + 2];
            ux[k] = uy[k] = uz[k] = 0.0;
        }
        for (std::size_t i = 0; i < nc; ++i) {
            const double* a = C + 3 * i;
            const double* b = C + 3 * ((i + 1) % nc);
            const double mx = (a[0] + b[0]) * 0.5, my = (a[1] + b[1]) * 0.5,
                         mz = (a[2] + b[2]) * 0.5;
            const double lx = b[0] - a[0], ly = b[1] - a[1], lz = b[2] - a[2];
            for (std::size_t k = 0; k < len; ++k) {
                const double rx = gx[k] - mx, ry = gy[k] - my, rz = gz[k] - mz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double den = q * std::sqrt(q) + 1e-12;
                ux[k] += (ly * rz - lz * ry) / den;
                uy[k] += (lz * rx - lx * rz) / den;
                uz[k] += (lx * ry - ly * rx) / den;
            }
        }
        const double f = circulation / kFourPi;
        for (std::size_t k = 0; k < len; ++k) {
            out[3 * (k0 + k)] = ux[k] * f;
            out[3 * (k0 + k) + 1] = uy[k] * f;
            out[3 * (k0 + k) + 2] = uz[k] * f;
        }
    }
}

}  // extern "C"
