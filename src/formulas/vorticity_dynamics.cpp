/*
 * Evaluates vorticity relations as static functions: scalar forms, a finite-difference vorticity
 * field on a grid, and 3-vector right-hand sides built from cross products, gradients and density,
 * component by component. The grid routine checks its size and input lengths, then appends cells
 * in index order while charging the work to an interrupt pacer. compute_vorticity_rhs reuses
 * baroclinic_term for its torque.
 */
#include "formulas/vorticity_dynamics.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"

namespace orv {

double VorticityDynamics::vorticity_z_2D(double dv_dx, double du_dy) { return dv_dx - du_dy; }

double VorticityDynamics::local_circulation_density(double dv_dx, double du_dy) {
    return dv_dx - du_dy;
}

// Solid-body rotation at rate omega has vorticity 2*omega; for example 3 gives 6.
double VorticityDynamics::solid_body_rotation_vorticity(double omega) { return omega + omega; }

double VorticityDynamics::couette_vorticity(double alpha) { return -alpha; }

Vec3 VorticityDynamics::crocco_relation(const Vec3& /*vorticity*/, double rho,
                                        const Vec3& pressure_gradient) {
    return {pressure_gradient[0] / rho, pressure_gradient[1] / rho, pressure_gradient[2] / rho};
}

std::vector<double> VorticityDynamics::compute_vorticity2D(const std::vector<double>& u,
                                                           const std::vector<double>& v, int nx,
                                                           int ny, double dx, double dy) {
    // The cell count is a 32-bit quantity; take the product in 64 bits so that an oversized
    // grid is refused instead of wrapping around.
    const std::int64_t count = static_cast<std::int64_t>(nx) * static_cast<std::int64_t>(ny);
    // A negative count means exactly one side is negative. An oversized grid, for example nx = ny
    // = 50000 giving 2.5e9, also goes to throw_vector_too_long.
    if (count < 0 || count > std::numeric_limits<std::int32_t>::max()) {
        throw_vector_too_long();
    }
    const std::size_t n = static_cast<std::size_t>(count);
    // Only the first nx*ny entries are read, so longer inputs are accepted.
    if (u.size() < n || v.size() < n) {
        throw std::invalid_argument("u and v must each hold at least nx*ny values");
    }
    // Built row by row in index order rather than zero-filled first: a fill of a large grid
    // would be one step that no poll can break. Border cells stay zero.
    std::vector<double> w;
    w.reserve(n);
    InterruptPacer pacer;
    // With fewer than three points along an axis there is no interior cell, so the field is all
    // zeros. These are appended in blocks of 4096, with the pacer charged after each block.
    if (nx <= 2 || ny <= 2) {
        while (w.size() < n) {
            const std::size_t block = std::min<std::size_t>(4096, n - w.size());
            w.insert(w.end(), block, 0.0);
            pacer.add(block);
        }
        return w;
    }
    const std::size_t sx = static_cast<std::size_t>(nx);
    const std::size_t sy = static_cast<std::size_t>(ny);
    const double two_dx = 2.0 * dx;
    const double two_dy = 2.0 * dy;
    for (std::size_t j = 0; j < sy; ++j) {
        pacer.add(sx);
        // The first and last rows have no neighbour in y, so they stay zero.
        if (j == 0 || j + 1 == sy) {
            w.insert(w.end(), sx, 0.0);
            continue;
        }
        w.push_back(0.0);
        for (std::size_t i = 1; i + 1 < sx; ++i) {
            // k is the flat index of column i, row j. k±1 are the x neighbours and k±sx the y
            // neighbours, which gives central differences of dv/dx - du/dy; for example with nx =
            // 4, cell (1,1) is k = 5 and reads v[6], v[4], u[9] and u[1].
            const std::size_t k = j * sx + i;
            w.push_back((v[k + 1] - v[k - 1]) / two_dx - (u[k + sx] - u[k - sx]) / two_dy);
        }
        w.push_back(0.0);
    }
    return w;
}

Vec3 VorticityDynamics::rotating_frame_rhs(const Vec3& velocity, const Vec3& /*vorticity*/,
                                           const Vec3& grad_phi, const Vec3& grad_p,
                                           const Vec3& omega, double rho) {
    const Vec3 c = cross(omega, velocity);
    Vec3 r{};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each component is -2 (omega x velocity) - grad_phi - grad_p / rho.
        r[i] = (-2.0 * c[i] - grad_phi[i]) - grad_p[i] / rho;
    }
    return r;
}

Vec3 VorticityDynamics::crocco_gradient(const Vec3& velocity, const Vec3& vorticity,
                                        const Vec3& grad_phi, const Vec3& grad_p, double rho) {
    const Vec3 c = cross(vorticity, velocity);
    Vec3 r{};
    for (std::size_t i = 0; i < 3; ++i) {
        r[i] = (rho * c[i] + grad_phi[i]) + grad_p[i] / rho;
    }
    return r;
}

Vec3 VorticityDynamics::baroclinic_term(const Vec3& grad_rho, const Vec3& grad_p, double rho) {
    // The result is (grad_rho x grad_p) / rho^2, which is zero when the two gradients are
    // parallel.
    const Vec3 c = cross(grad_rho, grad_p);
    const double rho2 = rho * rho;
    return {c[0] / rho2, c[1] / rho2, c[2] / rho2};
}

Vec3 VorticityDynamics::compute_vorticity_rhs(const Vec3& omega, const Mat3& grad_u, double div_u,
                                              const Vec3& grad_rho, const Vec3& grad_p,
                                              double rho) {
    const Vec3 b = baroclinic_term(grad_rho, grad_p, rho);
    Vec3 r{};
    for (std::size_t i = 0; i < 3; ++i) {
        // s is row i of grad_u dotted with omega, that is (omega . grad) u_i for element [i][k] =
        // du_i/dx_k. Stretching minus omega_i * div_u plus the baroclinic torque forms the
        // right-hand side.
        const double s =
            (grad_u[i][0] * omega[0] + grad_u[i][1] * omega[1]) + grad_u[i][2] * omega[2];
        r[i] = (s - omega[i] * div_u) + b[i];
    }
    return r;
}

}  // namespace orv
