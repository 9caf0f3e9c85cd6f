// Python class ORVGravity: the swirl-gravity coupling and element-wise field operations
// on NumPy arrays (results are plain lists).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <stdexcept>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "common/interrupt.hpp"
#include "common/orv_types.hpp"
#include "formulas/orv_gravity.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::Vec3;
using orv_py::CArray;

// Converts a C-ordered (N,3) array into one Vec3 per row. A wrong shape is reported with this
// file's message.
std::vector<Vec3> orv_to_vec3_list(const CArray& a) {
    return orv_py::to_vec3_list(a, "Expected array with shape (N, 3)");
}

// Runs body(i) for every i < n in index order, in blocks with a chance to poll for Ctrl-C
// between them.
template <class Body>
void for_blocks(std::size_t n, Body body) {
    // Reports each finished block's size to the pacer, which gives Ctrl-C a chance between blocks
    // without checking it on every element.
    orv::InterruptPacer pacer;
    for (std::size_t i0 = 0; i0 < n; i0 += orv_py::kConvertBlock) {
        const std::size_t end = std::min(n, i0 + orv_py::kConvertBlock);
        for (std::size_t i = i0; i < end; ++i) body(i);
        pacer.add(end - i0);
    }
}

// Only 1-D arrays are accepted. The unchecked view skips bounds checks, and the loop keeps every
// index below shape(0).
std::vector<double> orv_to_scalar_list(const CArray& a) {
    if (a.ndim() != 1) {
        throw std::invalid_argument("Expected 1D array with shape (N,)");
    }
    auto r = a.unchecked<1>();
    std::vector<double> out(static_cast<std::size_t>(r.shape(0)));
    for_blocks(out.size(), [&](std::size_t i) { out[i] = r(static_cast<py::ssize_t>(i)); });
    return out;
}

// Squared length, summed as (x² + y²) + z².
double norm2(const Vec3& v) { return (v[0] * v[0] + v[1] * v[1]) + v[2] * v[2]; }

// Both fields are converted before their sizes are compared. Each sample's result is the length of
// B × curl B, so parallel vectors give 0. For example, B = (1,0,0) and C = (0,2,0) give a cross
// product of (0,0,2) and a result of 2.
std::vector<double> beltrami_shear(const CArray& B_field, const CArray& Curl_B) {
    const auto B = orv_to_vec3_list(B_field);
    const auto C = orv_to_vec3_list(Curl_B);
    if (B.size() != C.size()) {
        throw std::invalid_argument("B_field and Curl_B must have the same size.");
    }
    std::vector<double> out(B.size());
    for_blocks(B.size(), [&](std::size_t i) {
        const Vec3& b = B[i];
        const Vec3& c = C[i];
        const Vec3 x{b[1] * c[2] - b[2] * c[1], b[2] * c[0] - b[0] * c[2],
                     b[0] * c[1] - b[1] * c[0]};
        out[i] = std::sqrt(norm2(x));
    });
    return out;
}

std::vector<double> gravity_dilation(const CArray& B_field, double omega_drive, double /*v_swirl*/,
                                     double B_saturation) {
    const auto B = orv_to_vec3_list(B_field);
    // Checked after B is converted. A zero saturation would make k infinite.
    if (B_saturation <= 0.0) {
        throw std::invalid_argument("B_saturation must be positive.");
    }
    // L is log10 of the drive when the drive is positive, else 0. A zero or negative drive
    // therefore makes m zero and the factor 1 at every sample.
    const double L = omega_drive > 0.0 ? std::log10(omega_drive) : 0.0;
    const double k = 1.0 / B_saturation;
    std::vector<double> out(B.size());
    for_blocks(B.size(), [&](std::size_t i) {
        // m = (|B|/B_saturation)·L, and the factor is 1 − m² clamped at 0. With drive 1000 (L = 3)
        // and saturation 100, |B| = 20 gives m = 0.6 and 0.64. |B| = 50 gives m = 1.5 and 1 − 2.25
        // < 0, so the result is 0.
        const double m = (std::sqrt(norm2(B[i])) * k) * L;
        const double g = 1.0 - m * m;
        out[i] = g < 0.0 ? 0.0 : g;
    });
    return out;
}

// Per-sample dot product A·B. The sizes must match, and they are compared only after both
// conversions.
std::vector<double> helicity_density(const CArray& A_field, const CArray& B_field) {
    const auto A = orv_to_vec3_list(A_field);
    const auto B = orv_to_vec3_list(B_field);
    if (A.size() != B.size()) {
        throw std::invalid_argument("A_field and B_field must have the same size.");
    }
    std::vector<double> out(A.size());
    for_blocks(A.size(), [&](std::size_t i) {
        out[i] = (A[i][0] * B[i][0] + A[i][1] * B[i][1]) + A[i][2] * B[i][2];
    });
    return out;
}

// The result is sqrt(1 − |v|²/c²), clamped to 0 once |v| reaches c. With the default c, |v| = 0
// gives 1 and |v| ≥ c gives 0 rather than NaN.
std::vector<double> swirl_clock(const CArray& v_swirl_field, double c) {
    const auto V = orv_to_vec3_list(v_swirl_field);
    std::vector<double> out(V.size());
    const double c2 = c * c;
    for_blocks(V.size(), [&](std::size_t i) {
        const double s = 1.0 - norm2(V[i]) / c2;
        out[i] = s < 0.0 ? 0.0 : std::sqrt(s);
    });
    return out;
}

// A positive core radius keeps r² + r_c² above zero even at r = 0, so the potential stays finite
// at the centre.
void require_positive_core(double r_c) {
    if (r_c <= 0.0) {
        throw std::invalid_argument("r_c must be positive.");
    }
}

// V = −Lambda / sqrt(r² + r_c²). With Lambda = 2, r = 3 and r_c = 4, the square root is 5, giving
// −0.4. At r = 0 it gives −Lambda/r_c.
std::vector<double> coulomb_potential(const CArray& radii, double Lambda, double r_c) {
    const auto r = orv_to_scalar_list(radii);
    require_positive_core(r_c);
    std::vector<double> out(r.size());
    for_blocks(r.size(),
               [&](std::size_t i) { out[i] = (-Lambda) / std::sqrt(r[i] * r[i] + r_c * r_c); });
    return out;
}

// F = −Lambda·r / (r² + r_c²)^1.5. With Lambda = 1, r = 3 and r_c = 4, d = 125 and F = −0.024. The
// sign follows r, and r = 0 gives 0.
std::vector<double> coulomb_force(const CArray& radii, double Lambda, double r_c) {
    const auto r = orv_to_scalar_list(radii);
    require_positive_core(r_c);
    std::vector<double> out(r.size());
    for_blocks(r.size(), [&](std::size_t i) {
        const double d = std::pow(r[i] * r[i] + r_c * r_c, 1.5);
        // d is zero only if both squares underflow, as with a tiny r_c at r = 0. The guard then
        // returns 0 instead of dividing by zero.
        out[i] = d > 0.0 ? ((-Lambda) * r[i]) / d : 0.0;
    });
    return out;
}

std::vector<double> swirl_energy_density(const CArray& v_field, double rho_f) {
    const auto V = orv_to_vec3_list(v_field);
    std::vector<double> out(V.size());
    // The energy density is 0.5·rho_f·|v|². For v = (1,2,2) and rho_f = 4, |v|² = 9, giving 18.
    for_blocks(V.size(), [&](std::size_t i) { out[i] = norm2(V[i]) * (rho_f * 0.5); });
    return out;
}

}  // namespace

// ORVGravity has only static methods. Every wrapper above first converts its arrays to C-ordered
// float64 (CArray) and returns a list of doubles. compute_G_swirl is bound straight to the native
// member and takes scalars only.
void bind_orv_gravity(py::module_& m) {
    py::class_<orv::ORVGravity>(m, "ORVGravity")
        .def_static("compute_beltrami_shear", &beltrami_shear, py::arg("B_field"),
                    py::arg("Curl_B"),
                    "\n                Compute the Beltrami shear metric S = || B x (curl B) ||.\n"
                    "            ")
        .def_static(
            "compute_gravity_dilation", &gravity_dilation, py::arg("B_field"),
            py::arg("omega_drive"), py::arg("v_swirl") = 1093845.63,
            py::arg("B_saturation") = 100.0,
            "\n                Compute a phenomenological gravity reduction factor G_local\n"
            "                driven by EM excitation.\n            ")
        .def_static(
            "compute_helicity_density", &helicity_density, py::arg("A_field"), py::arg("B_field"),
            "\n                Compute magnetic helicity density h = A \u00b7 B.\n            ")
        .def_static(
            "compute_swirl_clock", &swirl_clock, py::arg("v_swirl_field"),
            py::arg("c") = 299792458.0,
            "\n                Compute the Swirl Clock factor S_t at each sample.\n            ")
        .def_static("compute_swirl_coulomb_potential", &coulomb_potential, py::arg("radii"),
                    py::arg("Lambda"), py::arg("r_c"),
                    "\n                Compute the Swirl Coulomb potential V(r) = -Lambda / "
                    "sqrt(r^2 + r_c^2).\n            ")
        .def_static(
            "compute_swirl_coulomb_force", &coulomb_force, py::arg("radii"), py::arg("Lambda"),
            py::arg("r_c"),
            "\n                Compute the radial Swirl Coulomb force F_r(r).\n            ")
        .def_static("compute_swirl_energy_density", &swirl_energy_density, py::arg("v_field"),
                    py::arg("rho_f"),
                    "\n                Compute swirl kinetic energy density rho_E = 0.5 * rho_f * "
                    "||v||^2.\n            ")
        .def_static(
            "compute_G_swirl", &orv::ORVGravity::compute_G_swirl, py::arg("v_swirl"),
            py::arg("t_p"), py::arg("F_max"), py::arg("r_c"), py::arg("c") = 299792458.0,
            "\n                Compute the effective Swirl gravitational coupling G_swirl.\n"
            "            ");
}
