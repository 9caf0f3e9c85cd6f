#include "formulas/swirl_field.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace orv {

std::vector<std::array<float, 2>> compute_swirl_field(int res, float time) {
    // The pair count is a 32-bit quantity; refuse a side whose square does not fit.
    const std::int64_t n64 = static_cast<std::int64_t>(res) * static_cast<std::int64_t>(res);
    if (n64 > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("res is too large: res * res must not exceed 2147483647");
    }
    std::vector<std::array<float, 2>> out(static_cast<std::size_t>(n64),
                                          std::array<float, 2>{0.0f, 0.0f});
    if (res <= 0) {
        return out;
    }
    const float a = static_cast<float>(res);
    const float tau = time * 6.0f;
    const std::size_t side = static_cast<std::size_t>(res);
    for (int i = 0; i < res; ++i) {
        const float x = static_cast<float>(i) / a - 0.5f;
        for (int j = 0; j < res; ++j) {
            const float y = static_cast<float>(j) / a - 0.5f;
            const float e = (y * y + x * x) + 1e-5f;
            const float q = 0.1f / e;
            const float r = std::sqrt(e);
            const float f = 0.25f / r;
            const float b = 0.03f * std::sin(r * 10.0f - tau) + 1.0f;
            const float first = ((-x) * q + (-y) * f) * b;
            const float second = (f * x + (-y) * q) * b;
            out[static_cast<std::size_t>(i) * side + static_cast<std::size_t>(j)] = {first, second};
        }
    }
    return out;
}

}  // namespace orv
