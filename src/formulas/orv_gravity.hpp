#pragma once
// Swirl-gravity coupling; the element-wise field operations live with the Python class.

namespace orv {

class ORVGravity {
public:
    // v_swirl * c^5 * t_p^2 / (2 * F_max * r_c^2); F_max and r_c must be positive.
    static double compute_G_swirl(double v_swirl, double t_p, double F_max, double r_c,
                                  double c = 299792458.0);
};

}  // namespace orv
