#pragma once
// Scalar potentials of point sets carrying vorticity, and time-dilation maps of velocities.
#include <vector>

#include "common/orv_types.hpp"

namespace orv {

class TimeField {
public:
    // Gaussian-smoothed potential: point i gets -0.5 |sum_{j != i} exp(-d_ij^2/(2 eps^2)) w_j|^2.
    // vorticity must hold at least as many vectors as positions (std::invalid_argument
    // otherwise); extra vectors are ignored.
    static std::vector<double> compute_gravitational_potential_gradient(
        const std::vector<Vec3>& positions, const std::vector<Vec3>& vorticity, double epsilon);

    // sqrt(1 - |v|^2/C_e^2) per vector, floored at sqrt(1 - 0.999999) for |v| >= C_e.
    static std::vector<double> compute_time_dilation_map_sqrt(const std::vector<Vec3>& tangents,
                                                              double C_e);

    // Softened direct potential: -1/(4 pi) sum_{j != i} w_j . (p_i - p_j) / (d_ij^2 + eps^2)^1.5.
    // Same length requirement on vorticity as the Gaussian form.
    static std::vector<double> compute_gravitational_potential_direct(
        const std::vector<Vec3>& positions, const std::vector<Vec3>& vorticity, double epsilon);

    // 1 - |v|^2/C_e^2 per vector, without floor or clamp.
    static std::vector<double> compute_time_dilation_map_linear(const std::vector<Vec3>& tangents,
                                                                double C_e);
};

// Older names, kept for callers written against them.
std::vector<double> compute_gravitational_potential(const std::vector<Vec3>& positions,
                                                    const std::vector<Vec3>& vorticity,
                                                    double epsilon);
std::vector<double> compute_time_dilation_map(const std::vector<Vec3>& tangents, double C_e);

}  // namespace orv
