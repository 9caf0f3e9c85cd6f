/*
 * Provides elementwise operations over lists of speeds and vectors (Bernoulli pressure,
 * magnitudes, Euler position steps, dot-product sums), a finite-difference pressure gradient on a
 * rectangular grid, and closed-form scalar formulas. Each operation on two parallel lists first
 * checks with require_at_least that the second is long enough, throwing std::invalid_argument
 * before any output or write. List loops go through for_blocks, which keeps index order, so sums
 * match a plain loop while Ctrl-C is polled between blocks. The scalar formulas check nothing: a
 * zero divisor follows IEEE arithmetic.
 */
#include "formulas/fluid_dynamics.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"

namespace orv {

namespace {

// Compared with a strict <, so a divergence of exactly 1e-8 counts as compressible.
constexpr double kIncompressibleTol = 1e-8;

// Paired-list operations walk the first list and index the second at the same positions,
// so the second must be at least as long; refusing here keeps every read in bounds.
void require_at_least(std::size_t have, std::size_t need, const char* message) {
    if (have < need) {
        throw std::invalid_argument(message);
    }
}

// Runs body(i) for every i < n in index order, in blocks with a chance to poll for Ctrl-C
// between them; sums keep their order, so the blocks change no bit.
template <class Body>
void for_blocks(std::size_t n, InterruptPacer& pacer, Body body) {
    constexpr std::size_t kBlock = 4096;
    for (std::size_t i0 = 0; i0 < n; i0 += kBlock) {
        const std::size_t end = std::min(n, i0 + kBlock);
        for (std::size_t i = i0; i < end; ++i) body(i);
        // The pacer is charged per block, not per index; with its 2^18 budget a long run polls
        // after every 64 full blocks.
        pacer.add(end - i0);
    }
}

// Single-list form with a fresh pacer per call; pressure_gradient passes one shared pacer instead.
template <class Body>
void for_blocks(std::size_t n, Body body) {
    InterruptPacer pacer;
    for_blocks(n, pacer, body);
}

std::vector<double> bernoulli(const std::vector<double>& v, double rho, double p) {
    std::vector<double> out(v.size());
    // p - rho v^2 / 2; example rho = 2, v = 3, p = 10 gives 10 - 9 = 1. The sign of v does not
    // matter.
    for_blocks(v.size(), [&](std::size_t i) { out[i] = p - ((0.5 * rho) * v[i]) * v[i]; });
    return out;
}

}  // namespace

std::vector<double> FluidDynamics::compute_pressure_field(
    const std::vector<double>& velocity_magnitude, double rho_ae, double P_infinity) {
    return bernoulli(velocity_magnitude, rho_ae, P_infinity);
}

std::vector<double> FluidDynamics::compute_velocity_magnitude(const std::vector<Vec3>& velocity) {
    std::vector<double> out(velocity.size());
    for_blocks(velocity.size(), [&](std::size_t i) {
        const Vec3& v = velocity[i];
        out[i] = std::sqrt((v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]);
    });
    return out;
}

void FluidDynamics::evolve_positions_euler(std::vector<Vec3>& positions,
                                           const std::vector<Vec3>& velocity, double dt) {
    // Checked before the loop, so a short velocity list throws with every position unchanged.
    require_at_least(velocity.size(), positions.size(),
                     "velocity must hold at least as many vectors as positions");
    // An interrupt leaves the list partly stepped; the binding steps a copy and only
    // writes back a completed step.
    for_blocks(positions.size(), [&](std::size_t i) {
        for (std::size_t k = 0; k < 3; ++k) {
            positions[i][k] = velocity[i][k] * dt + positions[i][k];
        }
    });
}

Vec3 FluidDynamics::compute_vorticity(const Mat3& g) {
    // Curl from the antisymmetric part of g: a field whose only nonzero entry is dv_y/dx = g[1][0]
    // = 1 gives (0, 0, 1).
    return {g[2][1] - g[1][2], g[0][2] - g[2][0], g[1][0] - g[0][1]};
}

// Example: dv_dx = 3, du_dy = 1 gives 1, half the z component that compute_vorticity would return.
double FluidDynamics::swirl_clock_rate(double dv_dx, double du_dy) { return (dv_dx - du_dy) * 0.5; }

double FluidDynamics::vorticity_from_curvature(double V, double R) { return V / R; }

double FluidDynamics::vortex_pressure_drop(double rho, double c) { return ((rho * 0.5) * c) * c; }

double FluidDynamics::vortex_transverse_pressure_diff(double rho, double c) {
    return ((rho * 0.25) * c) * c;
}

double FluidDynamics::swirl_energy(double rho, double omega) {
    return ((rho * 0.5) * omega) * omega;
}

bool FluidDynamics::kairos_energy_trigger(double rho, double omega, double Ce) {
    // Both sides use the swirl_energy formula; for rho > 0 this is |omega| > |Ce|, rho = 0 always
    // gives false, and a negative rho reverses the test.
    return ((rho * 0.5) * omega) * omega > ((rho * 0.5) * Ce) * Ce;
}

double FluidDynamics::compute_helicity(const std::vector<Vec3>& velocity,
                                       const std::vector<Vec3>& vorticity, double dV) {
    require_at_least(vorticity.size(), velocity.size(),
                     "vorticity must hold at least as many vectors as velocity");
    double s = 0.0;
    for_blocks(velocity.size(), [&](std::size_t i) {
        const Vec3& v = velocity[i];
        const Vec3& w = vorticity[i];
        s += (v[0] * w[0] + v[1] * w[1]) + v[2] * w[2];
    });
    // dV scales the finished sum once, so a uniform cell volume is applied after accumulation in
    // index order.
    return dV * s;
}

double FluidDynamics::potential_vorticity(double fa, double zeta_r, double h) {
    return (fa + zeta_r) / h;
}

bool FluidDynamics::is_incompressible(const Vec3& dudx, const Vec3& dvdy, const Vec3& dwdz) {
    return std::fabs((dudx[0] + dvdy[1]) + dwdz[2]) < kIncompressibleTol;
}

double FluidDynamics::circulation_surface_integral(const std::vector<Vec3>& omega_field,
                                                   const std::vector<Vec3>& dA_field) {
    require_at_least(dA_field.size(), omega_field.size(),
                     "dA_field must hold at least as many vectors as omega_field");
    double s = 0.0;
    for_blocks(omega_field.size(), [&](std::size_t i) {
        const Vec3& w = omega_field[i];
        const Vec3& a = dA_field[i];
        s += (w[0] * a[0] + w[1] * a[1]) + w[2] * a[2];
    });
    return s;
}

double FluidDynamics::enstrophy(const std::vector<double>& omega_squared,
                                const std::vector<double>& ds_area) {
    require_at_least(ds_area.size(), omega_squared.size(),
                     "ds_area must hold at least as many values as omega_squared");
    double s = 0.0;
    for_blocks(omega_squared.size(), [&](std::size_t i) { s += omega_squared[i] * ds_area[i]; });
    return s;
}

std::vector<double> FluidDynamics::compute_bernoulli_pressure(
    const std::vector<double>& velocity_magnitude, double rho, double p_inf) {
    return bernoulli(velocity_magnitude, rho, p_inf);
}

std::vector<std::vector<Vec3>> FluidDynamics::pressure_gradient(
    const std::vector<std::vector<double>>& P, double dx, double dy) {
    const std::size_t nx = P.size();
    // An empty grid gives an empty result before the first row is read.
    if (nx == 0) {
        return {};
    }
    const std::size_t ny = P[0].size();
    // Columns count from the first row: longer rows have their extra values ignored, and a shorter
    // row throws before any output is built.
    for (const auto& row : P) {
        require_at_least(
            row.size(), ny,
            "every row of pressure_field must hold at least as many values as the first row");
    }
    // Rows with no columns give nx empty rows.
    if (ny == 0) {
        return std::vector<std::vector<Vec3>>(nx);
    }
    // Built row by row, each row cell by cell, rather than zero-filled first: a fill of a
    // large field would be one step that no poll can break.
    std::vector<std::vector<Vec3>> G;
    G.reserve(nx);
    // Example: nx = 1, ny = 5 gives one row of five zero vectors, with no y difference either.
    const bool flat = nx == 1 || ny == 1;  // no central difference fits: all zeros
    InterruptPacer pacer;  // one for all rows, so many short rows still add up to a poll
    for (std::size_t i = 0; i < nx; ++i) {
        std::vector<Vec3> row;
        row.reserve(ny);
        for_blocks(ny, pacer, [&](std::size_t j) {
            if (flat) {
                row.push_back(Vec3{0.0, 0.0, 0.0});
                return;
            }
            double gx;
            // Gradients are negated, one-sided at the edges and central inside: column values 0,
            // 2, 6 with dx = 1 give gx = -2, -3 and -4 for i = 0, 1, 2.
            if (i == 0) {
                gx = -(P[1][j] - P[0][j]) / dx;
            } else if (i == nx - 1) {
                gx = -(P[nx - 1][j] - P[nx - 2][j]) / dx;
            } else {
                gx = -(P[i + 1][j] - P[i - 1][j]) / (dx + dx);
            }
            double gy;
            if (j == 0) {
                gy = -(P[i][1] - P[i][0]) / dy;
            } else if (j == ny - 1) {
                gy = -(P[i][ny - 1] - P[i][ny - 2]) / dy;
            } else {
                gy = -(P[i][j + 1] - P[i][j - 1]) / (dy + dy);
            }
            // The grid is two-dimensional, so z is always zero.
            row.push_back(Vec3{gx, gy, 0.0});
        });
        G.push_back(std::move(row));
    }
    return G;
}

double FluidDynamics::laplacian_phi(double d2phidx2, double d2phidy2, double d2phidz2) {
    return (d2phidx2 + d2phidy2) + d2phidz2;
}

Vec3 FluidDynamics::grad_phi(const Vec3& phi_grad) { return phi_grad; }

double FluidDynamics::bernoulli_pressure_potential(double velocity_squared, double V) {
    // Example: velocity_squared = 4, V = 1 gives 2 - 1 = 1.
    return velocity_squared * 0.5 - V;
}

double FluidDynamics::compute_kinetic_energy(const std::vector<Vec3>& velocity, double rho_ae) {
    double s = 0.0;
    for_blocks(velocity.size(), [&](std::size_t i) {
        const Vec3& v = velocity[i];
        s += (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2];
    });
    // rho/2 scales the summed squared speeds once, at the end.
    return (rho_ae * 0.5) * s;
}

double FluidDynamics::rossby_number(double U, double omega, double d) {
    // U / (2 omega d); example U = 4, omega = 1, d = 2 gives 1.
    return U / ((omega + omega) * d);
}

double FluidDynamics::ekman_number(double nu, double omega, double H) {
    // nu / (omega H^2); example nu = 2, omega = 2, H = 1 gives 1.
    return nu / ((omega * H) * H);
}

double FluidDynamics::cylinder_mass(double rho, double R, double H) {
    // rho pi R^2 H; rho = 1, R = 1, H = 2 gives 2 pi.
    return (((rho * kPi) * R) * R) * H;
}

// Solid-cylinder moment m R^2 / 2 about its axis; m = 4, R = 1 gives 2.
double FluidDynamics::cylinder_inertia(double mass, double R) { return ((mass * 0.5) * R) * R; }

double FluidDynamics::torque(double inertia, double alpha) { return inertia * alpha; }

}  // namespace orv
