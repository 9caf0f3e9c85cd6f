// A single closed vortex filament: built-in torus-type knots, knots by identifier and
// forward Euler steps in the filament's own Biot-Savart field.
#include "knots/vortex_knot_system.hpp"

#include <climits>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

#include "common/interrupt.hpp"
#include "common/vec3_math.hpp"
#include "common/vector_length.hpp"
#include "fields/biot_savart.hpp"
#include "knots/fourier_knot.hpp"
#include "knots/knot_embedded.hpp"
#include "knots/knot_files.hpp"

namespace orv {

namespace {

// Sample counts on the named-knot paths are ints; a resolution that no int can hold is
// refused with the same error as a negative count instead of being wrapped around.
int checked_sample_count(std::size_t resolution) {
    if (resolution > static_cast<std::size_t>(INT_MAX)) throw_vector_too_long();
    return static_cast<int>(resolution);
}

const EmbeddedFileMap& embedded_files() {
    static const EmbeddedFileMap files = get_embedded_knot_files();
    return files;
}

}  // namespace

VortexKnotSystem::VortexKnotSystem(double circulation_) : circulation(circulation_) {}

void VortexKnotSystem::compute_tangents() {
    const std::size_t n = positions.size();
    tangents.resize(n, Vec3{0.0, 0.0, 0.0});
    for (std::size_t i = 0; i < n; ++i) {
        const Vec3& next = positions[(i + 1) % n];
        const Vec3& prev = positions[(i + n - 1) % n];
        for (int c = 0; c < 3; ++c) tangents[i][c] = (next[c] - prev[c]) * 0.5;
    }
}

void VortexKnotSystem::initialize_trefoil_knot(std::size_t resolution) {
    positions.clear();
    tangents.clear();
    positions.reserve(resolution);
    for (std::size_t i = 0; i < resolution; ++i) {
        const double t = (static_cast<double>(i) * kTwoPi) / static_cast<double>(resolution);
        const double r = 2.0 + std::cos(3.0 * t);
        positions.push_back({r * std::cos(2.0 * t), r * std::sin(2.0 * t), std::sin(3.0 * t)});
    }
    compute_tangents();
}

void VortexKnotSystem::initialize_figure8_knot(std::size_t resolution) {
    positions.clear();
    tangents.clear();
    positions.reserve(resolution);
    for (std::size_t i = 0; i < resolution; ++i) {
        const double t = (static_cast<double>(i) * kTwoPi) / static_cast<double>(resolution);
        const double r = 2.0 + std::cos(2.0 * t);
        positions.push_back({r * std::cos(3.0 * t), r * std::sin(3.0 * t), std::sin(4.0 * t)});
    }
    compute_tangents();
}

std::string VortexKnotSystem::find_knot_file(const std::string& id) {
    std::string path = find_knot_file_path(id, "");
    if (path.empty()) throw std::runtime_error("Could not find .fseries file for knot: " + id);
    return path;
}

void VortexKnotSystem::initialize_knot_from_name(const std::string& knot_id,
                                                 std::size_t resolution) {
    const EmbeddedFileMap& files = embedded_files();
    auto it = files.find(knot_id);
    if (it != files.end() && !it->second.empty()) {
        const std::vector<FourierBlock> blocks = FourierKnot::parse_fseries_from_string(it->second);
        const int k = FourierKnot::index_of_largest_block(blocks);
        if (k >= 0) {
            const int N = checked_sample_count(resolution);
            std::vector<double> s(static_cast<std::size_t>(N));
            const double denom = static_cast<double>(N - 1);
            for (int i = 0; i < N; ++i) {
                s[static_cast<std::size_t>(i)] = (static_cast<double>(i) * kTwoPi) / denom;
            }
            positions = FourierKnot::center_points(
                FourierKnot::evaluate(blocks[static_cast<std::size_t>(k)], s));
            compute_tangents();
            return;
        }
    }
    try {
        const std::string path = find_knot_file(knot_id);
        Polyline pts = FourierKnot::load_knot(path, checked_sample_count(resolution)).first;
        if (pts.empty()) {
            throw std::runtime_error("Failed to load knot " + knot_id + " from " + path);
        }
        positions = std::move(pts);
        compute_tangents();
    } catch (const std::exception& e) {
        throw std::runtime_error("Could not initialize knot " + knot_id + ": " + e.what());
    }
}

void VortexKnotSystem::evolve(double dt, std::size_t steps) {
    // Polled between steps and every block of points: a step is O(N^2), so a large filament
    // can make one step long. An interrupt mid-step leaves the filament as it was after the
    // last completed step.
    constexpr std::size_t kPollBlock = 256;
    for (std::size_t step = 0; step < steps; ++step) {
        poll_interrupt();
        Polyline next = positions;
        for (std::size_t i = 0; i < positions.size(); ++i) {
            if (i != 0 && i % kPollBlock == 0) poll_interrupt();
            const Vec3 v = BiotSavart::velocity(positions[i], positions, tangents, circulation);
            for (int c = 0; c < 3; ++c) next[i][c] = dt * v[c] + positions[i][c];
        }
        positions = std::move(next);
        compute_tangents();
    }
}

}  // namespace orv
