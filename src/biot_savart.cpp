// Biot-Savart velocities of filaments, grid vorticity and helicity invariants.
//
// Every loop below keeps, for each output value, the order of summation of the defining
// formula, so results are reproducible bit for bit against a plain scalar evaluation.
// Speed comes from blocking and from evaluating independent output values side by side,
// never from reassociating a sum.
#include "biot_savart.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <string>

namespace orv {

namespace {

constexpr double kFourPi = 12.566370614359172;
constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kEightPi = 25.132741228718345;
// Added to |R|^3 (not to |R|^2) so a point on a segment midpoint gets a zero contribution.
constexpr double kVelocitySoftening = 1e-12;
// Nodes closer than this to the evaluation point are left out of `velocity`.
constexpr double kNodeExclusion = 1e-6;

// Points of the velocity evaluation are processed in blocks that stay in L1 cache while
// every segment of the curve passes over them (six doubles per point).
constexpr std::size_t kPointBlock = 256;

// |R|^3 as q*sqrt(q): two correctly rounded operations instead of pow(q, 1.5); the two agree
// to within about one ulp, and sqrt vectorises where pow does not.
inline double cube_of_norm(double q) { return q * std::sqrt(q); }

std::size_t grid_size(const std::array<int, 3>& dims) {
    if (dims[0] <= 0 || dims[1] <= 0 || dims[2] <= 0) return 0;
    return static_cast<std::size_t>(dims[0]) * static_cast<std::size_t>(dims[1]) *
           static_cast<std::size_t>(dims[2]);
}

// Grid index arithmetic is done in 32-bit ints; refuse grids whose size does not fit.
void require_grid(const char* who, std::size_t field_size, const std::array<int, 3>& dims) {
    const std::size_t n = grid_size(dims);
    if (n > static_cast<std::size_t>(2147483647)) {
        throw std::invalid_argument(std::string(who) +
                                    ": grid dimensions nx*ny*nz must stay below 2^31");
    }
    if (field_size < n) {
        throw std::invalid_argument(std::string(who) + ": field holds " +
                                    std::to_string(field_size) +
                                    " values but the grid dimensions need nx*ny*nz = " +
                                    std::to_string(n));
    }
}

// First index whose cutoff is not less than d. Written out rather than std::lower_bound
// because the cutoffs come unsorted from the caller and must still give a defined answer.
inline std::size_t first_not_less(const double* c, std::size_t m, double d) {
    std::size_t lo = 0, hi = m;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (c[mid] < d) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

}  // namespace

std::vector<Vec3> BiotSavart::computeVelocity(const Polyline& curve, const Polyline& points,
                                              double circulation) {
    const std::size_t M = points.size();
    std::vector<Vec3> result(M, Vec3{0.0, 0.0, 0.0});
    const std::size_t N = curve.size();
    if (N <= 1 || M == 0) return result;

    // Segment data once, structure-of-arrays, so the inner loop reads contiguous memory.
    std::vector<double> seg(6 * N);
    for (std::size_t i = 0; i < N; ++i) {
        const Vec3& a = curve[i];
        const Vec3& b = curve[(i + 1) % N];
        seg[6 * i + 0] = (a[0] + b[0]) * 0.5;
        seg[6 * i + 1] = (a[1] + b[1]) * 0.5;
        seg[6 * i + 2] = (a[2] + b[2]) * 0.5;
        seg[6 * i + 3] = b[0] - a[0];
        seg[6 * i + 4] = b[1] - a[1];
        seg[6 * i + 5] = b[2] - a[2];
    }

    double px[kPointBlock], py[kPointBlock], pz[kPointBlock];
    double ux[kPointBlock], uy[kPointBlock], uz[kPointBlock];
    for (std::size_t start = 0; start < M; start += kPointBlock) {
        const std::size_t nb = std::min(kPointBlock, M - start);
        for (std::size_t k = 0; k < nb; ++k) {
            px[k] = points[start + k][0];
            py[k] = points[start + k][1];
            pz[k] = points[start + k][2];
            ux[k] = 0.0;
            uy[k] = 0.0;
            uz[k] = 0.0;
        }
        // Segments outside, points inside: each point sees the segments in curve order.
        for (std::size_t i = 0; i < N; ++i) {
            const double mx = seg[6 * i + 0], my = seg[6 * i + 1], mz = seg[6 * i + 2];
            const double lx = seg[6 * i + 3], ly = seg[6 * i + 4], lz = seg[6 * i + 5];
            for (std::size_t k = 0; k < nb; ++k) {
                const double rx = px[k] - mx;
                const double ry = py[k] - my;
                const double rz = pz[k] - mz;
                const double den = cube_of_norm(rx * rx + ry * ry + rz * rz) + kVelocitySoftening;
                ux[k] += (ly * rz - lz * ry) / den;
                uy[k] += (lz * rx - lx * rz) / den;
                uz[k] += (lx * ry - ly * rx) / den;
            }
        }
        const double f = circulation / kFourPi;
        for (std::size_t k = 0; k < nb; ++k) {
            result[start + k] = Vec3{ux[k] * f, uy[k] * f, uz[k] * f};
        }
    }
    return result;
}

std::vector<Vec3> BiotSavart::computeVelocity(const Polyline& curve, const Polyline& points) {
    return computeVelocity(curve, points, 1.0);
}

std::vector<Vec3> BiotSavart::computeVorticity(const std::vector<Vec3>& field,
                                               const std::array<int, 3>& dims, double h) {
    std::vector<Vec3> result(field.size(), Vec3{0.0, 0.0, 0.0});
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    if (nx <= 0 || ny <= 0 || nz <= 0) return result;
    require_grid("compute_vorticity", field.size(), dims);

    const double D = h + h;
    auto at = [&](int a, int b, int c) -> const Vec3& { return field[(a * ny + b) * nz + c]; };
    for (int i = 0; i < nx; ++i) {
        const int ip = (i + 1) % nx, im = (i - 1 + nx) % nx;
        for (int j = 0; j < ny; ++j) {
            const int jp = (j + 1) % ny, jm = (j - 1 + ny) % ny;
            for (int k = 0; k < nz; ++k) {
                const int kp = (k + 1) % nz, km = (k - 1 + nz) % nz;
                Vec3& w = result[(i * ny + j) * nz + k];
                w[0] = (at(i, j, kp)[1] - at(i, j, km)[1]) / D -
                       (at(i, jp, k)[2] - at(i, jm, k)[2]) / D;
                w[1] = (at(ip, j, k)[2] - at(im, j, k)[2]) / D -
                       (at(i, j, kp)[0] - at(i, j, km)[0]) / D;
                w[2] = (at(i, jp, k)[0] - at(i, jm, k)[0]) / D -
                       (at(ip, j, k)[1] - at(im, j, k)[1]) / D;
            }
        }
    }
    return result;
}

std::vector<Vec3> BiotSavart::extractInterior(const std::vector<Vec3>& field,
                                              const std::array<int, 3>& dims, int margin) {
    if (margin < 0) {
        throw std::invalid_argument("extract_interior: margin must be >= 0, got " +
                                    std::to_string(margin));
    }
    require_grid("extract_interior", field.size(), dims);
    std::vector<Vec3> result;
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const long long ex = static_cast<long long>(nx) - 2LL * margin;
    const long long ey = static_cast<long long>(ny) - 2LL * margin;
    const long long ez = static_cast<long long>(nz) - 2LL * margin;
    if (ex <= 0 || ey <= 0 || ez <= 0) return result;

    result.reserve(static_cast<std::size_t>(ex * ey * ez));
    for (int i = margin; i < nx - margin; ++i) {
        for (int j = margin; j < ny - margin; ++j) {
            const std::size_t row = static_cast<std::size_t>((i * ny + j) * nz);
            result.insert(result.end(), field.begin() + static_cast<std::ptrdiff_t>(row + margin),
                          field.begin() + static_cast<std::ptrdiff_t>(row + nz - margin));
        }
    }
    return result;
}

HelicityInvariants BiotSavart::computeInvariants(const std::vector<Vec3>& v,
                                                 const std::vector<Vec3>& w,
                                                 const std::vector<double>& r_sq) {
    if (w.size() < v.size()) {
        throw std::invalid_argument("compute_invariants: w has " + std::to_string(w.size()) +
                                    " entries but v has " + std::to_string(v.size()) +
                                    "; w must be at least as long as v");
    }
    if (r_sq.size() < w.size()) {
        throw std::invalid_argument("compute_invariants: r_sq has " +
                                    std::to_string(r_sq.size()) + " entries but w has " +
                                    std::to_string(w.size()) +
                                    "; r_sq must be at least as long as w");
    }
    double h_charge = 0.0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        h_charge += v[i][0] * w[i][0] + v[i][1] * w[i][1] + v[i][2] * w[i][2];
    }
    double h_mass = 0.0;
    for (std::size_t i = 0; i < w.size(); ++i) {
        const double s = std::sqrt(w[i][0] * w[i][0] + w[i][1] * w[i][1] + w[i][2] * w[i][2]);
        h_mass += s * s * r_sq[i];
    }
    const double a_mu = (h_charge / h_mass - 1.0) * 0.5;
    return HelicityInvariants{h_charge, h_mass, a_mu};
}

Vec3 BiotSavart::velocity(const Vec3& r, const Polyline& X, const std::vector<Vec3>& T,
                          double circulation) {
    if (T.size() < X.size()) {
        throw std::invalid_argument("biot_savart_velocity: " + std::to_string(T.size()) +
                                    " line elements for " + std::to_string(X.size()) +
                                    " nodes; need at least one per node");
    }
    Vec3 u{0.0, 0.0, 0.0};
    for (std::size_t j = 0; j < X.size(); ++j) {
        const double rx = r[0] - X[j][0];
        const double ry = r[1] - X[j][1];
        const double rz = r[2] - X[j][2];
        const double d = std::sqrt(rx * rx + ry * ry + rz * rz);
        if (d > kNodeExclusion) {
            const double g = circulation / (d * d * d);
            const Vec3& t = T[j];
            u[0] += ((t[1] * rz - t[2] * ry) * kInvFourPi) * g;
            u[1] += ((t[2] * rx - t[0] * rz) * kInvFourPi) * g;
            u[2] += ((t[0] * ry - t[1] * rx) * kInvFourPi) * g;
        }
    }
    return u;
}

std::vector<double> bs_cutoff_energy_scan(const double* X, const double* T, const double* ds,
                                          std::size_t N, const double* a, std::size_t M) {
    std::vector<double> cut(a, a + M);
    std::vector<double> acc(M + 1, 0.0);
    std::vector<double> out(M, 0.0);
    if (M == 0) return out;

    for (std::size_t i = 0; i < N; ++i) {
        const double xi = X[3 * i], yi = X[3 * i + 1], zi = X[3 * i + 2];
        const double tx = T[3 * i], ty = T[3 * i + 1], tz = T[3 * i + 2];
        const double dsi = ds[i];
        for (std::size_t j = 0; j < N; ++j) {
            if (j == i) continue;
            const double dx = X[3 * j] - xi, dy = X[3 * j + 1] - yi, dz = X[3 * j + 2] - zi;
            const double d2 = dx * dx + dy * dy + dz * dz;
            if (d2 <= 0.0) continue;
            const double d = std::sqrt(d2);
            const std::size_t k = first_not_less(cut.data(), M, d);
            if (k == 0) continue;
            const double e =
                ((T[3 * j] * tx + T[3 * j + 1] * ty + T[3 * j + 2] * tz) / d) * dsi * ds[j];
            acc[0] += e;
            acc[k] -= e;
        }
    }
    double s = 0.0;
    for (std::size_t m = 0; m < M; ++m) {
        s += acc[m];
        out[m] = s / kEightPi;
    }
    return out;
}

}  // namespace orv
