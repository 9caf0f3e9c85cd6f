// Python bindings of the Biot-Savart kernels and the polyline energy kernels.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/orv_types.hpp"
#include "fields/biot_savart.hpp"
#include "fields/halvane_kernels.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::Polyline;
using orv::Vec3;
using orv_py::CArray;

// A thin wrapper that fixes the error text used when a (polyline or grid) array is not (N,3).
std::vector<Vec3> to_vec3_list(const CArray& arr) {
    return orv_py::to_vec3_list(arr, "Expected array with shape (N,3)");
}

// Only the column count is checked. The row count is ignored, so a (0,3) array reaches the kernel
// with n = 0.
void require_points_n3(py::ssize_t rows, py::ssize_t cols, const char* name) {
    (void)rows;
    if (cols != 3) {
        throw std::runtime_error(std::string(name) + ": points must have shape (N, 3)");
    }
}

// Shared front end of the five polyline measures: a C-ordered (N, 3) buffer read in place.
template <typename Kernel>
double polyline_front_end(const CArray& points, const char* name, Kernel kernel) {
    // `unchecked<2>` throws if the array is not two-dimensional, so rank errors come before the
    // column check.
    const auto view = points.unchecked<2>();
    require_points_n3(view.shape(0), view.shape(1), name);
    // The kernel receives the row-major buffer as 3·n contiguous doubles and the row count n.
    return kernel(points.data(), static_cast<std::size_t>(view.shape(0)));
}

// Holds borrowed pointers into the caller's CArrays. They stay valid only while those arrays are
// alive, which here is within one bound call.
struct CutoffInputs {
    const double* X;
    const double* T;
    const double* ds;
    std::size_t N;
};

// Views every array first (dimension errors come in argument order), then checks N and columns.
CutoffInputs check_cutoff_inputs(const CArray& points, const CArray& tangents, const CArray& ds_arr,
                                 const CArray* a_values, const std::string& name) {
    const auto p = points.unchecked<2>();
    const auto t = tangents.unchecked<2>();
    const auto d = ds_arr.unchecked<1>();
    // a_values is viewed only to raise its dimension error in argument order. Its length is not
    // compared with N.
    if (a_values != nullptr) (void)a_values->unchecked<1>();
    const py::ssize_t N = p.shape(0);
    // The row counts are compared before the column counts. For example, points of shape (5,4)
    // with tangents of shape (6,3) report the N mismatch.
    if (N != t.shape(0) || N != d.shape(0)) {
        throw std::runtime_error(name + ": inconsistent N dimensions");
    }
    if (p.shape(1) != 3 || t.shape(1) != 3) {
        throw std::runtime_error(name + ": points/tangents must have shape (N, 3)");
    }
    return CutoffInputs{points.data(), tangents.data(), ds_arr.data(), static_cast<std::size_t>(N)};
}

}  // namespace

void bind_biot_savart(py::module_& m) {
    py::class_<orv::BiotSavart>(m, "BiotSavart")
        .def_static(
            "compute_velocity",
            [](const Polyline& curve, const Polyline& grid_points, double circulation) {
                return orv::BiotSavart::computeVelocity(curve, grid_points, circulation);
            },
            py::arg("curve"), py::arg("grid_points"), py::arg("circulation") = 1.0,
            "Compute the Biot\u2013Savart velocity field from a closed curve at given grid "
            "points.\n"
            "Backward compatible with the historical 2-argument call; circulation defaults to 1.0.")
        .def_static("compute_vorticity", &orv::BiotSavart::computeVorticity)
        .def_static("extract_interior", &orv::BiotSavart::extractInterior)
        .def_static("compute_invariants", &orv::BiotSavart::computeInvariants);

    m.def("biot_savart_velocity", &orv::BiotSavart::velocity, py::arg("r"),
          py::arg("filament_points"), py::arg("tangent_vectors"), py::arg("circulation") = 1.0,
          "Velocity at a single point r due to a filament.");

    m.def(
        "biot_savart_velocity_grid",
        [](const CArray& polyline, const CArray& grid, double circulation) {
            const std::vector<Vec3> curve = to_vec3_list(polyline);
            const std::vector<Vec3> pts = to_vec3_list(grid);
            return orv_py::to_array_n3(orv::BiotSavart::computeVelocity(curve, pts, circulation));
        },
        py::arg("polyline"), py::arg("grid"), py::arg("circulation") = 1.0,
        "Biot\u2013Savart velocity at arbitrary grid points for a polyline.\n"
        "Backward compatible with the historical 2-argument call; circulation defaults to 1.0.");

    m.def(
        "calculate_neumann_self_energy",
        [](const CArray& points, double rc) {
            // Each energy lambda captures rc by value and adapts the kernel to the shared
            // (pointer, row count) signature.
            return polyline_front_end(points, "calculate_neumann_self_energy",
                                      [rc](const double* p, std::size_t n) {
                                          return orv::trefoil_neumann_self_energy(p, n, rc);
                                      });
        },
        py::arg("points"), py::arg("rc"),
        "Calculate Neumann integral C_N(K) (halvane/orv_core compatibility).");
    m.def(
        "calculate_core_repulsion",
        [](const CArray& points, double rc) {
            return polyline_front_end(points, "calculate_core_repulsion",
                                      [rc](const double* p, std::size_t n) {
                                          return orv::trefoil_core_repulsion(p, n, rc);
                                      });
        },
        py::arg("points"), py::arg("rc"),
        "Hard-core volume repulsion (halvane/orv_core compatibility).");
    m.def(
        "calculate_length",
        [](const CArray& points) {
            return polyline_front_end(
                points, "calculate_length",
                [](const double* p, std::size_t n) { return orv::trefoil_polyline_length(p, n); });
        },
        py::arg("points"), "Closed polyline length L(K) (halvane/orv_core compatibility).");
    m.def(
        "calculate_writhe",
        [](const CArray& points, double rc) {
            return polyline_front_end(
                points, "calculate_writhe",
                [rc](const double* p, std::size_t n) { return orv::trefoil_writhe_reg(p, n, rc); });
        },
        py::arg("points"), py::arg("rc"),
        "Topological writhe H(K) with distance regularization rc (halvane/orv_core "
        "compatibility).");
    m.def(
        "calculate_curvature_penalty",
        [](const CArray& points) {
            return polyline_front_end(points, "calculate_curvature_penalty",
                                      [](const double* p, std::size_t n) {
                                          return orv::trefoil_curvature_penalty_menger(p, n);
                                      });
        },
        py::arg("points"), "Menger curvature penalty integral (halvane/orv_core compatibility).");

    m.def(
        "calculate_bs_cutoff_energy_scan",
        [](const CArray& points, const CArray& tangents, const CArray& ds_arr,
           const CArray& a_values) {
            // The scan returns one energy per entry of a_values, in the same order, and the result
            // is returned as a 1-D array.
            const CutoffInputs in = check_cutoff_inputs(points, tangents, ds_arr, &a_values,
                                                        "calculate_bs_cutoff_energy_scan");
            const std::vector<double> e =
                orv::bs_cutoff_energy_scan(in.X, in.T, in.ds, in.N, a_values.data(),
                                           static_cast<std::size_t>(a_values.shape(0)));
            return orv_py::to_array_1d(e);
        },
        py::arg("points"), py::arg("tangents"), py::arg("ds_arr"), py::arg("a_values"),
        "Biot\u2013Savart cutoff energy scan accumulated in one native pass (same kernel as "
        "halvane/orv_core).");
    m.def(
        "calculate_bs_cutoff_energy",
        [](const CArray& points, const CArray& tangents, const CArray& ds_arr, double a_cutoff) {
            const CutoffInputs in = check_cutoff_inputs(points, tangents, ds_arr, nullptr,
                                                        "calculate_bs_cutoff_energy");
            // The single-cutoff form reuses the scan with a one-element cutoff list and returns
            // its first result.
            return orv::bs_cutoff_energy_scan(in.X, in.T, in.ds, in.N, &a_cutoff, 1)[0];
        },
        py::arg("points"), py::arg("tangents"), py::arg("ds_arr"), py::arg("a_cutoff"),
        "Single-cutoff Biot\u2013Savart energy for closure scans.");
}
