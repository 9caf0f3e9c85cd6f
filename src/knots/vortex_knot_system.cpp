// A single closed vortex filament: built-in torus-type knots, knots by identifier and
// forward Euler steps in the filament's own Biot-Savart field.
#include "knots/vortex_knot_system.hpp"

#include <climits>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>
#include <variant>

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

// Work units (cheap pair terms) charged per point of the linear loops: a point of a built-in
// curve costs a handful of trigonometric calls, a harmonic of a Fourier series a cosine and
// a sine.
constexpr std::size_t kUnitsPerCurvePoint = 16;
constexpr std::size_t kUnitsPerHarmonic = 8;
// Tangents are computed in blocks of this many points between polls.
constexpr std::size_t kTangentBlock = 4096;

// Central differences (P_{i+1} - P_{i-1}) / 2, cyclic, for the points i0 .. i1-1 of P; T
// already has P's length.
void central_differences(const Polyline& P, std::vector<Vec3>& T, std::size_t i0, std::size_t i1) {
    const std::size_t n = P.size();
    for (std::size_t i = i0; i < i1; ++i) {
        const Vec3& next = P[(i + 1) % n];
        const Vec3& prev = P[(i + n - 1) % n];
        for (int c = 0; c < 3; ++c) T[i][c] = (next[c] - prev[c]) * 0.5;
    }
}

// The tangents of P, computed block by block with a poll between blocks.
std::vector<Vec3> tangents_of(const Polyline& P, InterruptPacer& pacer) {
    const std::size_t n = P.size();
    std::vector<Vec3> T(n, Vec3{0.0, 0.0, 0.0});
    for (std::size_t i0 = 0; i0 < n; i0 += kTangentBlock) {
        const std::size_t i1 = n - i0 < kTangentBlock ? n : i0 + kTangentBlock;
        central_differences(P, T, i0, i1);
        pacer.add(i1 - i0);
    }
    return T;
}

// The exceptions of the standard library. The disk path of initialize_knot_from_name wraps
// these; anything else, such as the exception by which a poll ends a call on Ctrl-C, passes
// through unchanged so that the interrupt reaches the caller as itself.
bool is_standard_exception(const std::exception& e) noexcept {
    return dynamic_cast<const std::logic_error*>(&e) != nullptr ||
           dynamic_cast<const std::runtime_error*>(&e) != nullptr ||
           dynamic_cast<const std::bad_alloc*>(&e) != nullptr ||
           dynamic_cast<const std::bad_cast*>(&e) != nullptr ||
           dynamic_cast<const std::bad_typeid*>(&e) != nullptr ||
           dynamic_cast<const std::bad_exception*>(&e) != nullptr ||
           dynamic_cast<const std::bad_function_call*>(&e) != nullptr ||
           dynamic_cast<const std::bad_weak_ptr*>(&e) != nullptr ||
           dynamic_cast<const std::bad_optional_access*>(&e) != nullptr ||
           dynamic_cast<const std::bad_variant_access*>(&e) != nullptr;
}

}  // namespace

VortexKnotSystem::VortexKnotSystem(double circulation_) : circulation(circulation_) {}

void VortexKnotSystem::compute_tangents() {
    tangents.resize(positions.size(), Vec3{0.0, 0.0, 0.0});
    central_differences(positions, tangents, 0, positions.size());
}

// The built-in curves start from an empty filament. An interrupt while the points or their
// tangents are being filled in leaves it empty, as it was at that start, rather than
// half-built.
namespace {

template <class PointAt>
void fill_builtin_curve(std::size_t resolution, Polyline& positions, Polyline& tangents,
                        PointAt point_at) {
    positions.clear();
    tangents.clear();
    positions.reserve(resolution);
    try {
        InterruptPacer pacer;
        for (std::size_t i = 0; i < resolution; ++i) {
            const double t = (static_cast<double>(i) * kTwoPi) / static_cast<double>(resolution);
            positions.push_back(point_at(t));
            pacer.add(kUnitsPerCurvePoint);
        }
        tangents = tangents_of(positions, pacer);
    } catch (...) {
        positions.clear();
        tangents.clear();
        throw;
    }
}

}  // namespace

void VortexKnotSystem::initialize_trefoil_knot(std::size_t resolution) {
    fill_builtin_curve(resolution, positions, tangents, [](double t) {
        const double r = 2.0 + std::cos(3.0 * t);
        return Vec3{r * std::cos(2.0 * t), r * std::sin(2.0 * t), std::sin(3.0 * t)};
    });
}

void VortexKnotSystem::initialize_figure8_knot(std::size_t resolution) {
    fill_builtin_curve(resolution, positions, tangents, [](double t) {
        const double r = 2.0 + std::cos(2.0 * t);
        return Vec3{r * std::cos(3.0 * t), r * std::sin(3.0 * t), std::sin(4.0 * t)};
    });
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
            const FourierBlock& block = blocks[static_cast<std::size_t>(k)];
            const int N = checked_sample_count(resolution);
            // The samples and their tangents are built aside and installed together, so an
            // interrupt leaves the filament as it was.
            InterruptPacer pacer;
            std::vector<double> s(static_cast<std::size_t>(N));
            const double denom = static_cast<double>(N - 1);
            for (int i = 0; i < N; ++i) {
                s[static_cast<std::size_t>(i)] = (static_cast<double>(i) * kTwoPi) / denom;
                pacer.add(1);
            }
            // The series at every parameter, point by point as FourierKnot::evaluate does it.
            const std::size_t point_units = kUnitsPerHarmonic * block.a_x.size() + 1;
            Polyline samples;
            samples.reserve(s.size());
            for (const double t : s) {
                samples.push_back(FourierKnot::evalPoint(block, t));
                pacer.add(point_units);
            }
            Polyline centred = FourierKnot::center_points(samples);
            std::vector<Vec3> new_tangents = tangents_of(centred, pacer);
            positions = std::move(centred);
            tangents = std::move(new_tangents);
            return;
        }
    }
    try {
        const std::string path = find_knot_file(knot_id);
        Polyline pts = FourierKnot::load_knot(path, checked_sample_count(resolution)).first;
        if (pts.empty()) {
            throw std::runtime_error("Failed to load knot " + knot_id + " from " + path);
        }
        InterruptPacer pacer;
        std::vector<Vec3> new_tangents = tangents_of(pts, pacer);
        positions = std::move(pts);
        tangents = std::move(new_tangents);
    } catch (const std::exception& e) {
        if (!is_standard_exception(e)) throw;
        throw std::runtime_error("Could not initialize knot " + knot_id + ": " + e.what());
    }
}

void VortexKnotSystem::evolve(double dt, std::size_t steps) {
    // Polled in proportion to the work: a point's velocity is N pair terms, so a large
    // filament polls every few points and a small one every few steps. An interrupt mid-step
    // leaves the filament as it was after the last completed step.
    const std::size_t n = positions.size();
    InterruptPacer pacer;
    for (std::size_t step = 0; step < steps; ++step) {
        Polyline next = positions;
        pacer.add(n + 1);
        for (std::size_t i = 0; i < n; ++i) {
            const Vec3 v = BiotSavart::velocity(positions[i], positions, tangents, circulation);
            for (int c = 0; c < 3; ++c) next[i][c] = dt * v[c] + positions[i][c];
            pacer.add(n);
        }
        positions = std::move(next);
        compute_tangents();
    }
}

}  // namespace orv
