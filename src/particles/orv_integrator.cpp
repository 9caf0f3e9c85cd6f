// Core-plus-fluid polyline mass.
#include "particles/orv_integrator.hpp"

#include <cmath>
#include <cstddef>
#include <vector>

#include "common/interrupt.hpp"
#include "common/simd2.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

// rho_core * pi * r_c^2 (kg/m), kept in extended precision for the one product with L.
constexpr long double kCoreLineDensity = 2.4282113828462443041e-11L;
constexpr double kSoftening = 1.985196939949829e-30;  // r_c^2
constexpr double kFluidCoefficient = 2.5520118267065337e-24;
constexpr double kLightSpeedSq = 8.987551787368176e16;

}  // namespace

void compute_orv_mass(const Polyline& points, double chi_spin, double& core_mass,
                      double& fluid_mass) {
    using namespace simd;
    const std::size_t N = points.size();
    if (N == 0) {
        core_mass = 0.0;
        fluid_mass = (((chi_spin * chi_spin) * kFluidCoefficient) * 0.0) / kLightSpeedSq;
        return;
    }

    // Points and segment vectors by axis, so rows i and i+1 of the double sum share a vector.
    std::vector<double> buf(6 * N);
    double* px = buf.data();
    double* py = px + N;
    double* pz = py + N;
    double* tx = pz + N;
    double* ty = tx + N;
    double* tz = ty + N;
    for (std::size_t i = 0; i < N; ++i) {
        const Vec3& a = points[i];
        const Vec3& b = points[(i + 1) % N];
        px[i] = a[0];
        py[i] = a[1];
        pz[i] = a[2];
        tx[i] = b[0] - a[0];
        ty[i] = b[1] - a[1];
        tz[i] = b[2] - a[2];
    }
    const double length = closed_polyline_length(points);
    core_mass = static_cast<double>(kCoreLineDensity * static_cast<long double>(length));

    // S = sum_i (sum_j (T_i . T_j) / sqrt(|P_i - P_j|^2 + eps^2)): each row in j order from
    // 0.0, the rows added in i order. Two rows run side by side, one per vector lane, which
    // leaves every row's own order untouched.
    const V2 eps2 = set1(kSoftening);
    double total = 0.0;
    InterruptPacer budget(kModelTermsPerPoll);  // rows of a long curve answer Ctrl-C
    std::size_t i = 0;
    for (; i + 1 < N; i += 2) {
        const V2 xi = loadu(px + i), yi = loadu(py + i), zi = loadu(pz + i);
        const V2 txi = loadu(tx + i), tyi = loadu(ty + i), tzi = loadu(tz + i);
        V2 row = set1(0.0);
        for (std::size_t j = 0; j < N; ++j) {
            const V2 dx = xi - set1(px[j]), dy = yi - set1(py[j]), dz = zi - set1(pz[j]);
            const V2 dot = txi * set1(tx[j]) + tyi * set1(ty[j]) + tzi * set1(tz[j]);
            row = row + dot / sqrt(dx * dx + dy * dy + dz * dz + eps2);
        }
        total += lo(row);
        total += hi(row);
        budget.add(2 * N);
    }
    for (; i < N; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < N; ++j) {
            const double dx = px[i] - px[j], dy = py[i] - py[j], dz = pz[i] - pz[j];
            const double dot = tx[i] * tx[j] + ty[i] * ty[j] + tz[i] * tz[j];
            row += dot / std::sqrt(dx * dx + dy * dy + dz * dz + kSoftening);
        }
        total += row;
        budget.add(N);
    }
    fluid_mass = (((chi_spin * chi_spin) * kFluidCoefficient) * total) / kLightSpeedSq;
}

}  // namespace orv
