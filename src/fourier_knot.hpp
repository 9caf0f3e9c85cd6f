#pragma once
// Knot curves given as Fourier series.
#include <string>
#include <vector>

#include "orv_types.hpp"

namespace orv {

// One closed curve: x(t) = sum_{j=1..M} a_x[j-1] cos(j t) + b_x[j-1] sin(j t), likewise y, z.
struct FourierBlock {
    std::string header;
    std::vector<double> a_x, b_x, a_y, b_y, a_z, b_z;
};

}  // namespace orv
