/*
 * Evaluates the swirl-gravity constant as one closed-form quotient, after refusing a non-positive
 * F_max or r_c, either of which would zero the divisor.
 */
#include "formulas/orv_gravity.hpp"

#include <stdexcept>

namespace orv {

double ORVGravity::compute_G_swirl(double v_swirl, double t_p, double F_max, double r_c, double c) {
    if (F_max <= 0.0 || r_c <= 0.0) {
        throw std::invalid_argument("F_max and r_c must be positive.");
    }
    // c5 is c to the fifth power, built by plain multiplication.
    const double c5 = c * (((c * c) * c) * c);
    return (((v_swirl * c5) * t_p) * t_p) / (((F_max + F_max) * r_c) * r_c);
}

}  // namespace orv
