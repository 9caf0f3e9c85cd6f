// The invariants stretch of bind_knot: FourierResult, the Gauss sums, twist, close approaches,
// Fourier rows, crossing number, PD code and the grid helicity front ends.
#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "knots/knot_dynamics.hpp"
#include "knots/knot_record_lists.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::KnotDynamics;
using orv::Polyline;

using orv_py::CArray;
using orv_py::require_record;
using orv_py::to_array_n3;

// Rows of an (N, 3) array as points. Every caller reports the same message.
Polyline to_vec3(const CArray& arr) {
    return orv_py::to_vec3_list(arr, "pd_from_curve: expected array with shape (N,3)");
}

// An ndarray (or subclass) goes through to_vec3; anything else is cast as a list of points.
Polyline array_or_points(const py::object& obj) {
    // For example, a float32 ndarray of shape (5, 3) goes through as_c_float64 before to_vec3. A
    // plain list such as [[0,0,0],[1,0,0]] is cast by pybind11, which raises a cast error if it
    // does not convert to Polyline.
    if (py::isinstance<py::array>(obj)) {
        return to_vec3(orv_py::as_c_float64(obj));
    }
    return obj.cast<Polyline>();
}

// The grid kernels read a grid with a negative size as an empty one, which would make a
// wrong size look like an answer; it is refused like a grid too large for its field.
void require_grid_sizes(const char* who, const std::array<int, 3>& shape) {
    // For example, shape (-1, 8, 8) raises ValueError with "compute_vorticity_grid: grid
    // dimensions must be >= 0, got (-1, 8, 8)". Zero sizes pass this check.
    if (shape[0] < 0 || shape[1] < 0 || shape[2] < 0) {
        throw std::invalid_argument(std::string(who) + ": grid dimensions must be >= 0, got (" +
                                    std::to_string(shape[0]) + ", " + std::to_string(shape[1]) +
                                    ", " + std::to_string(shape[2]) + ")");
    }
}

// Turns the three-element HelicityInvariants into a Python tuple, keeping its element order.
py::tuple invariants_tuple(const orv::HelicityInvariants& h) {
    return py::make_tuple(std::get<0>(h), std::get<1>(h), std::get<2>(h));
}

}  // namespace

void bind_knot_invariants(py::module_& m) {
    // Read-only with no bound constructor, so FourierResult objects reach Python only as return
    // values.
    py::class_<KnotDynamics::FourierResult>(m, "FourierResult")
        .def_readonly("positions", &KnotDynamics::FourierResult::positions)
        .def_readonly("tangents", &KnotDynamics::FourierResult::tangents);

    // 16 .. 22: positional only, no defaults.
    m.def("compute_writhe", &KnotDynamics::compute_writhe,
          "\n        Compute the writhe of a closed filament (topological self-linking).\n    ");
    m.def("compute_linking_number", &KnotDynamics::compute_linking_number,
          "\n        Compute the Gauss linking number between two closed loops.\n    ");
    m.def("compute_twist", &KnotDynamics::compute_twist,
          "\n        Compute twist from Frenet frames along a filament.\n    ");
    m.def("compute_centerline_helicity", &KnotDynamics::compute_centerline_helicity,
          "\n        Compute the centerline helicity as the sum of writhe and twist.\n    ");
    m.def("detect_reconnection_candidates", &KnotDynamics::detect_reconnection_candidates,
          "\n        Detect pairs of points on the filament that approach closely enough to be "
          "candidates for reconnection.\n    ");
    m.def("evaluate_fourier_series", &KnotDynamics::evaluate_fourier_series,
          "Evaluate a Fourier series for positions and tangents");
    m.def("writhe_gauss_curve", &KnotDynamics::writhe_gauss_curve,
          "Compute writhe via Gauss integral");

    // Unlike the functions above, this one has named arguments: directions defaults to 24 and seed
    // to 12345.
    m.def("estimate_crossing_number", &KnotDynamics::estimate_crossing_number, py::arg("r"),
          py::arg("directions") = 24, py::arg("seed") = 12345,
          "Estimate crossing number from projections");

    m.def(
        "pd_from_curve",
        [](const py::object& P3, int tries, unsigned int seed, double min_angle_deg,
           double depth_tol) {
            // P3 may be an ndarray or any list of points. tries, seed, min_angle_deg and depth_tol
            // are passed to pd_from_curve unchanged. Because seed is unsigned, pybind11 rejects a
            // negative seed during argument conversion.
            const Polyline pts = array_or_points(P3);
            // Each crossing becomes a list of four ints.
            return KnotDynamics::pd_from_curve(pts, tries, seed, min_angle_deg, depth_tol);
        },
        py::arg("P3"), py::arg("tries") = 40, py::arg("seed") = 12345u,
        py::arg("min_angle_deg") = 1.0, py::arg("depth_tol") = 1e-06,
        "\nCompute a PD code from a closed 3D polygonal curve.\n");

    m.def(
        "compute_biot_savart_velocity_grid",
        [](const py::object& curve, const py::object& grid_points) {
            // The curve and the grid points are converted the same way, so either may be an
            // ndarray or a point list. The velocities come back as an (N, 3) array.
            const Polyline c = array_or_points(curve);
            const Polyline g = array_or_points(grid_points);
            return to_array_n3(KnotDynamics::compute_biot_savart_velocity_grid(c, g));
        },
        py::arg("curve"), py::arg("grid_points"),
        "Compute Biot-Savart velocity field from a closed curve at grid points.");

    m.def(
        "compute_vorticity_grid",
        [](const CArray& velocity, const std::array<int, 3>& shape, double spacing) {
            // The field array is checked by to_vec3 before the grid sizes, so a malformed array is
            // reported first. pybind11/stl.h converts shape from a sequence of exactly three items
            // into std::array.
            const Polyline v = to_vec3(velocity);
            require_grid_sizes("compute_vorticity_grid", shape);
            return to_array_n3(KnotDynamics::compute_vorticity_grid(v, shape, spacing));
        },
        py::arg("velocity"), py::arg("shape"), py::arg("spacing"),
        "Compute vorticity from velocity field on a regular grid.");

    m.def(
        "extract_interior_field",
        [](const CArray& field, const std::array<int, 3>& shape, int margin) {
            const Polyline f = to_vec3(field);
            require_grid_sizes("extract_interior_field", shape);
            return to_array_n3(KnotDynamics::extract_interior_field(f, shape, margin));
        },
        py::arg("field"), py::arg("shape"), py::arg("margin"),
        "Extract cubic interior field subset.");

    m.def(
        "compute_helicity_invariants",
        [](const CArray& v_sub, const CArray& w_sub, const CArray& r_sq) {
            const Polyline v = to_vec3(v_sub);
            const Polyline w = to_vec3(w_sub);
            // For example, v_sub and w_sub of shape (100, 3) need r_sq of shape (100,). A shape of
            // (99,) or (100, 1) raises ValueError.
            if (r_sq.ndim() != 1 || static_cast<std::size_t>(r_sq.shape(0)) != v.size() ||
                static_cast<std::size_t>(r_sq.shape(0)) != w.size()) {
                throw std::invalid_argument("r_sq must be 1D with same length as v_sub/w_sub");
            }
            // Copied in blocks with a chance to poll for Ctrl-C between them.
            const double* p = r_sq.data();
            std::vector<double> r;
            r.reserve(v.size());
            orv::InterruptPacer pacer;
            // Each pass copies at most kConvertBlock values, and min clamps the last block. With
            // two and a half blocks' worth of values, the passes copy a full block, another full
            // block, then half a block. pacer.add counts the values copied.
            for (std::size_t i0 = 0; i0 < v.size(); i0 += orv_py::kConvertBlock) {
                const std::size_t end = std::min(v.size(), i0 + orv_py::kConvertBlock);
                r.insert(r.end(), p + i0, p + end);
                pacer.add(end - i0);
            }
            // The converted v, w and r go to the kernel, and its three results are returned as a
            // tuple.
            return invariants_tuple(KnotDynamics::compute_helicity_invariants(v, w, r));
        },
        py::arg("v_sub"), py::arg("w_sub"), py::arg("r_sq"),
        "Compute helicity invariants (H_charge, H_mass, a_mu).");

    m.def(
        "compute_helicity_from_fourier_block",
        [](const orv::FourierBlock* block, int grid_size, double spacing, int interior_margin,
           int nsamples) {
            // grid_size, spacing, interior_margin and nsamples default to 32, 0.1, 8 and 1000 and
            // are passed on unchanged. The block goes through require_record like the other block
            // arguments.
            return invariants_tuple(KnotDynamics::compute_helicity_from_fourier_block(
                require_record(block), grid_size, spacing, interior_margin, nsamples));
        },
        py::arg("block"), py::arg("grid_size") = 32, py::arg("spacing") = 0.1,
        py::arg("interior_margin") = 8, py::arg("nsamples") = 1000,
        "Compute helicity invariants from a Fourier block.");
}
