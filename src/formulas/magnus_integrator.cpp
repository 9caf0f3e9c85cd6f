#include "formulas/magnus_integrator.hpp"

#include <cmath>

#include "common/vec3_math.hpp"

MagnusBernoulliIntegrator::MagnusBernoulliIntegrator(double rho_f_, double v_swirl_, double r_c_,
                                                     double Gamma_)
    : rho_f(rho_f_), v_swirl(v_swirl_), r_c(r_c_), Gamma(Gamma_) {}

orv::Vec3 MagnusBernoulliIntegrator::compute_magnus_force(const orv::Vec3& tangent,
                                                          const orv::Vec3& normal,
                                                          double curvature_radius,
                                                          const orv::Vec3& v_knot,
                                                          const orv::Vec3& v_bg) const {
    const orv::Vec3 u{v_knot[0] - v_bg[0], v_knot[1] - v_bg[1], v_knot[2] - v_bg[2]};
    const orv::Vec3 c = orv::cross(tangent, u);
    // A zero, negative or NaN radius contributes no curvature term.
    orv::Vec3 k{0.0, 0.0, 0.0};
    if (curvature_radius > 1e-30) {
        const double inv = 1.0 / curvature_radius;
        k = orv::Vec3{normal[0] * inv, normal[1] * inv, normal[2] * inv};
    }
    const double s = rho_f * Gamma;
    return {(c[0] + k[0]) * s, (c[1] + k[1]) * s, (c[2] + k[2]) * s};
}

orv::Vec3 MagnusBernoulliIntegrator::compute_swirl_coulomb_accel(
    const orv::Vec3& eval_pos, const orv::Vec3& source_pos) const {
    const orv::Vec3 r{eval_pos[0] - source_pos[0], eval_pos[1] - source_pos[1],
                      eval_pos[2] - source_pos[2]};
    // Not orv::norm: this distance is z^2 + (x^2 + y^2), not (x^2 + y^2) + z^2, and the
    // order of the two additions can change the last bit.
    const double d = std::sqrt(r[2] * r[2] + (r[0] * r[0] + r[1] * r[1]));
    if (d < 1e-30) {
        return {0.0, 0.0, 0.0};
    }
    const double e = (d / r_c) * (-2.0);
    // Below exp(-700) the contribution is negligible; return zero instead of underflowing.
    if (e < -700.0) {
        return {0.0, 0.0, 0.0};
    }
    const double inv = 1.0 / d;
    const orv::Vec3 rhat{r[0] * inv, r[1] * inv, r[2] * inv};
    const double s = -((v_swirl * v_swirl) / d) * std::exp(e);
    return {s * rhat[0], s * rhat[1], s * rhat[2]};
}
