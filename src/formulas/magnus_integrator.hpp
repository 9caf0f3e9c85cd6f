#pragma once
// Magnus-plus-curvature force on a vortex segment and the swirl-Coulomb acceleration,
// evaluated with four constants of the swirling medium fixed at construction.
#include "common/orv_types.hpp"

class MagnusBernoulliIntegrator {
public:
    MagnusBernoulliIntegrator(double rho_f, double v_swirl, double r_c, double Gamma);

    // rho_f * Gamma * (tangent x (v_knot - v_bg) + normal / curvature_radius); the curvature
    // term is dropped unless curvature_radius > 1e-30.
    orv::Vec3 compute_magnus_force(const orv::Vec3& tangent, const orv::Vec3& normal,
                                   double curvature_radius, const orv::Vec3& v_knot,
                                   const orv::Vec3& v_bg) const;

    // -(v_swirl^2 / d) * exp(-2 d / r_c) * r_hat with r = eval_pos - source_pos.
    orv::Vec3 compute_swirl_coulomb_accel(const orv::Vec3& eval_pos,
                                          const orv::Vec3& source_pos) const;

private:
    double rho_f;
    double v_swirl;
    double r_c;
    double Gamma;
};
