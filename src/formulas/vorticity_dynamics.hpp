#pragma once
// Vorticity relations: 2-D vorticity, Crocco's theorem, rotating frames, baroclinic torque.
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

// Velocity-gradient tensor, element [i][k] = du_i/dx_k.
using Mat3 = std::array<Vec3, 3>;

class VorticityDynamics {
public:
    static double vorticity_z_2D(double dv_dx, double du_dy);
    static double local_circulation_density(double dv_dx, double du_dy);
    static double solid_body_rotation_vorticity(double omega);
    static double couette_vorticity(double alpha);
    static Vec3 crocco_relation(const Vec3& vorticity, double rho, const Vec3& pressure_gradient);
    // u and v are nx*ny grids, row-major with x fastest (value of column i, row j at j*nx + i).
    static std::vector<double> compute_vorticity2D(const std::vector<double>& u,
                                                   const std::vector<double>& v, int nx, int ny,
                                                   double dx, double dy);
    static Vec3 rotating_frame_rhs(const Vec3& velocity, const Vec3& vorticity,
                                   const Vec3& grad_phi, const Vec3& grad_p, const Vec3& omega,
                                   double rho);
    static Vec3 crocco_gradient(const Vec3& velocity, const Vec3& vorticity, const Vec3& grad_phi,
                                const Vec3& grad_p, double rho);
    static Vec3 baroclinic_term(const Vec3& grad_rho, const Vec3& grad_p, double rho);
    static Vec3 compute_vorticity_rhs(const Vec3& omega, const Mat3& grad_u, double div_u,
                                      const Vec3& grad_rho, const Vec3& grad_p, double rho);
};

}  // namespace orv
