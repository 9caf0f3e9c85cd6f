/*
 * Declares FluidDynamics, whose members are all static and share no state, and Mat3, the
 * velocity-gradient layout read by compute_vorticity. List functions take parallel std::vector
 * lists; where two lists pair up, the second must be at least as long as the first. The pressure
 * grid is a list of rows indexed [i][j], i along x with spacing dx and j along y with spacing dy.
 */
#pragma once
// Closed-form fluid formulas and small list/field operations.
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

// Velocity-gradient tensor, element [i][k] = dv_i/dx_k.
using Mat3 = std::array<Vec3, 3>;

class FluidDynamics {
public:
    // Same result as compute_bernoulli_pressure, but without default arguments.
    static std::vector<double> compute_pressure_field(const std::vector<double>& velocity_magnitude,
                                                      double rho_ae, double P_infinity);
    static std::vector<double> compute_velocity_magnitude(const std::vector<Vec3>& velocity);
    // Requires velocity.size() >= positions.size(); extra velocities are ignored.
    static void evolve_positions_euler(std::vector<Vec3>& positions,
                                       const std::vector<Vec3>& velocity, double dt);
    // Returns the curl (g[2][1]-g[1][2], g[0][2]-g[2][0], g[1][0]-g[0][1]).
    static Vec3 compute_vorticity(const Mat3& grad);
    static double swirl_clock_rate(double dv_dx, double du_dy);
    static double vorticity_from_curvature(double V, double R);
    static double vortex_pressure_drop(double rho, double c);
    static double vortex_transverse_pressure_diff(double rho, double c);
    static double swirl_energy(double rho, double omega);
    // True only when rho omega^2 / 2 strictly exceeds rho Ce^2 / 2.
    static bool kairos_energy_trigger(double rho, double omega, double Ce);
    static double compute_helicity(const std::vector<Vec3>& velocity,
                                   const std::vector<Vec3>& vorticity, double dV);
    static double potential_vorticity(double fa, double zeta_r, double h);
    static bool is_incompressible(const Vec3& dudx, const Vec3& dvdy, const Vec3& dwdz);
    // Throws std::invalid_argument when dA_field is shorter than omega_field; extra areas are
    // ignored.
    static double circulation_surface_integral(const std::vector<Vec3>& omega_field,
                                               const std::vector<Vec3>& dA_field);
    static double enstrophy(const std::vector<double>& omega_squared,
                            const std::vector<double>& ds_area);
    // The defaults give p_inf - 3.5e-7 v^2 per speed.
    static std::vector<double> compute_bernoulli_pressure(
        const std::vector<double>& velocity_magnitude, double rho = 7e-07, double p_inf = 0.0);
    // Rows need at least as many values as the first; edge cells use one-sided differences, and a
    // single row or column gives all-zero vectors.
    static std::vector<std::vector<Vec3>> pressure_gradient(
        const std::vector<std::vector<double>>& pressure_field, double dx = 1.0, double dy = 1.0);
    static double laplacian_phi(double d2phidx2, double d2phidy2, double d2phidz2);
    // Returns phi_grad unchanged.
    static Vec3 grad_phi(const Vec3& phi_grad);
    static double bernoulli_pressure_potential(double velocity_squared, double V);
    static double compute_kinetic_energy(const std::vector<Vec3>& velocity, double rho_ae);
    static double rossby_number(double U, double omega, double d);
    static double ekman_number(double nu, double omega, double H);
    static double cylinder_mass(double rho, double R, double H);
    static double cylinder_inertia(double mass, double R);
    static double torque(double inertia, double alpha);
};

}  // namespace orv
