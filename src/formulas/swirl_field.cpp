#include "formulas/swirl_field.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "common/interrupt.hpp"

namespace orv {

std::vector<std::array<float, 2>> compute_swirl_field(int res, float time) {
    // The pair count is a 32-bit quantity; refuse a side whose square does not fit.
    const std::int64_t n64 = static_cast<std::int64_t>(res) * static_cast<std::int64_t>(res);
    if (n64 > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("res is too large: res * res must not exceed 2147483647");
    }
    const auto total = static_cast<std::size_t>(n64);
    // Appended cell by cell (cell (i, j) is entry i * res + j, the next in order) rather than
    // zero-filled first: a fill of a large field would be one step that no poll can break.
    std::vector<std::array<float, 2>> out;
    out.reserve(total);
    InterruptPacer pacer;
    if (res <= 0) {
        // A negative side still gives res * res zero pairs.
        constexpr std::size_t kBlock = 4096;
        while (out.size() < total) {
            const std::size_t n = std::min(kBlock, total - out.size());
            out.insert(out.end(), n, std::array<float, 2>{0.0f, 0.0f});
            pacer.add(n);
        }
        return out;
    }
    const float a = static_cast<float>(res);
    const float tau = time * 6.0f;
    for (int i = 0; i < res; ++i) {
        // A sine, a square root and two divisions per cell.
        pacer.add(8 * static_cast<std::size_t>(res));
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
            out.push_back({first, second});
        }
    }
    return out;
}

}  // namespace orv
