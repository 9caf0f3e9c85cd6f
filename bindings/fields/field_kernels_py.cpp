// NumPy front ends of the dipole and wire fields, and the vector potential of a polyline.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "common/interrupt.hpp"
#include "fields/field_kernels.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::FieldKernels;
using orv::Polyline;
using orv::Vec3;

using orv_py::AnyArray;
using orv_py::CArray;

// Copies the extent of each axis into a vector, so two arrays' shapes can be compared with a
// single ==. A 0-d array gives an empty vector.
std::vector<std::int64_t> shape_vec(const py::array& a) {
    std::vector<std::int64_t> s(static_cast<std::size_t>(a.ndim()));
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s[static_cast<std::size_t>(i)] = a.shape(i);
    return s;
}

// Rank is compared first, so a rank mismatch gets its own message. The shape comparison then
// catches equal ranks with different extents, such as (4,5) against (5,4). Nothing is broadcast:
// the three grids must match axis for axis.
void require_same_shape(const py::array& X, const py::array& Y, const py::array& Z) {
    if (X.ndim() != Y.ndim() || X.ndim() != Z.ndim()) {
        throw std::invalid_argument("X, Y, Z must share the same number of dimensions");
    }
    if (shape_vec(X) != shape_vec(Y) || shape_vec(X) != shape_vec(Z)) {
        throw std::invalid_argument("X, Y, Z must have identical shapes");
    }
}

// Accepts only two-dimensional arrays with exactly three columns. An empty (0,3) array is refused,
// so every list of points reaching a kernel from here has at least one row.
void require_Nx3(const py::array& a, const std::string& name) {
    if (a.ndim() != 2 || a.shape(1) != 3) {
        throw std::invalid_argument(name + " must have shape [N,3]");
    }
    if (a.shape(0) < 1) {
        throw std::invalid_argument(name + " must have at least 1 row");
    }
}

// Rows are read through the array's strides, so any memory layout is fine here.
template <int ExtraFlags>
std::vector<Vec3> to_vec3_list(const py::array_t<double, ExtraFlags>& a) {
    return orv_py::to_vec3_list(a, "Expected shape [N,3]");
}

// Grids are read by flat index, so they are always taken as C-ordered float64 (a copy
// when the caller's array is strided, reversed, broadcast or column-major).
CArray to_c_float64(const py::array& a) {
    return orv_py::ensure_c_float64(a, "Inputs must be convertible to float64 arrays");
}

// The new array is allocated without initial values and then zeroed here. Its shape is copied from
// `like` axis by axis, so a 10x20x30 grid gives a 10x20x30 result.
py::array_t<double> zeros_like_shape(const py::array& like) {
    std::vector<py::ssize_t> shape(static_cast<std::size_t>(like.ndim()));
    for (py::ssize_t i = 0; i < like.ndim(); ++i)
        shape[static_cast<std::size_t>(i)] = like.shape(i);
    py::array_t<double> out(shape);
    // Filled in blocks with a chance to poll for Ctrl-C between them.
    double* q = out.mutable_data();
    const auto n = static_cast<std::size_t>(out.size());
    orv::InterruptPacer pacer;
    // Each pass zeroes at most kConvertBlock elements. The min() shortens the last block, so the
    // fill never runs past n. Each block's count goes to the pacer.
    for (std::size_t i0 = 0; i0 < n; i0 += orv_py::kConvertBlock) {
        const std::size_t end = std::min(n, i0 + orv_py::kConvertBlock);
        std::fill(q + i0, q + end, 0.0);
        pacer.add(end - i0);
    }
    return out;
}

// Used by both checks in the dipole front end. The grids must share one shape. Positions and
// moments must each be [N,3] with the same N, so every position is paired with exactly one moment
// row.
void require_dipole_inputs(const py::array& X, const py::array& Y, const py::array& Z,
                           const py::array& positions, const py::array& moments) {
    require_same_shape(X, Y, Z);
    require_Nx3(positions, "positions");
    require_Nx3(moments, "moments");
    if (positions.shape(0) != moments.shape(0)) {
        throw std::invalid_argument("positions and moments must have the same number of rows");
    }
}

// The inputs are checked as given, then once more as converted: converting an object array
// runs its elements' __float__, which may reshape or retype the arrays converted before or
// after it. Sizes are taken from the converted arrays, which nothing can change any more.
py::tuple dipole_ring_field_grid_np(const py::array& X, const py::array& Y, const py::array& Z,
                                    const py::array& positions, const py::array& moments) {
    // This first check on the raw inputs rejects bad shapes before any conversion spends time
    // copying data.
    require_dipole_inputs(X, Y, Z, positions, moments);
    const CArray x = to_c_float64(X), y = to_c_float64(Y), z = to_c_float64(Z);
    const CArray p = to_c_float64(positions), m = to_c_float64(moments);
    // This second check is made on the converted arrays, which are the ones the kernel actually
    // reads.
    require_dipole_inputs(x, y, z, p, m);

    // n counts every grid point across all axes. A 10x20x30 grid gives 6000, and the kernel walks
    // the flat C-ordered buffers with that count.
    const std::size_t n = static_cast<std::size_t>(x.size());
    // The outputs take the converted grid's shape, so the caller gets Bx, By and Bz shaped like X.
    // They start zeroed before their buffers are handed to the kernel.
    py::array_t<double> Bx = zeros_like_shape(x), By = zeros_like_shape(x),
                        Bz = zeros_like_shape(x);
    const std::vector<Vec3> pos = to_vec3_list(p);
    const std::vector<Vec3> mom = to_vec3_list(m);
    FieldKernels::dipole_field_grid(x.data(), y.data(), z.data(), n, pos, mom, Bx.mutable_data(),
                                    By.mutable_data(), Bz.mutable_data());
    return py::make_tuple(Bx, By, Bz);
}

py::tuple biot_savart_wire_grid_np(const py::array& X, const py::array& Y, const py::array& Z,
                                   const py::array& wire_points, double current) {
    require_same_shape(X, Y, Z);
    require_Nx3(wire_points, "wire_points");
    // The wire is converted like the grids, so to_vec3_list reads a C-ordered float64 copy.
    const CArray x = to_c_float64(X), y = to_c_float64(Y), z = to_c_float64(Z);
    const CArray w = to_c_float64(wire_points);
    // Checked again as converted, as in the dipole front end.
    require_same_shape(x, y, z);
    require_Nx3(w, "wire_points");

    py::array_t<double> Bx = zeros_like_shape(x), By = zeros_like_shape(x),
                        Bz = zeros_like_shape(x);
    // One Vec3 per row of the converted wire, in row order; consecutive rows form the polyline's
    // segments.
    const Polyline wire = to_vec3_list(w);
    // The kernel receives the flat point count and writes its results into the three zeroed
    // outputs.
    FieldKernels::biot_savart_wire_grid(x.data(), y.data(), z.data(),
                                        static_cast<std::size_t>(x.size()), wire, current,
                                        Bx.mutable_data(), By.mutable_data(), Bz.mutable_data());
    return py::make_tuple(Bx, By, Bz);
}

}  // namespace

// dipole_field_at_point is bound straight to the native function, so pybind11 converts r and m
// itself without the shape checks used by the grid functions.
void bind_field_kernels(py::module_& m) {
    m.def("dipole_field_at_point", &FieldKernels::dipole_field_at_point, py::arg("r"), py::arg("m"),
          "Analytical point dipole field (mu0=1).");
    m.def("biot_savart_wire_grid", &biot_savart_wire_grid_np, py::arg("X"), py::arg("Y"),
          py::arg("Z"), py::arg("wire_points"), py::arg("current") = 1.0,
          "Biot\xe2\x80\x93Savart of polyline on a 3D grid (midpoint per segment).");
    m.def("dipole_ring_field_grid", &dipole_ring_field_grid_np, py::arg("X"), py::arg("Y"),
          py::arg("Z"), py::arg("positions"), py::arg("moments"),
          "Superposition of point dipoles on a 3D grid.");

    // Takes points as one [M,3] list instead of three grids and returns three 1-D arrays of length
    // M, one per component of A.
    m.def(
        "biot_savart_vector_potential_grid",
        [](const AnyArray& polyline, const AnyArray& grid, double current) {
            // Only the shapes are checked here. Unlike the grid front ends, an empty [0,3]
            // polyline or grid passes both checks.
            if (polyline.ndim() != 2 || polyline.shape(1) != 3) {
                throw std::invalid_argument("polyline must have shape [N,3]");
            }
            if (grid.ndim() != 2 || grid.shape(1) != 3) {
                throw std::invalid_argument("grid must have shape [M,3]");
            }
            const std::vector<Vec3> P = to_vec3_list(polyline);
            const std::vector<Vec3> G = to_vec3_list(grid);
            // M comes from the converted list G, so the output length always matches the number of
            // rows actually read.
            const py::ssize_t M = static_cast<py::ssize_t>(G.size());
            // Allocated with M elements and no initial values; the kernel is given their buffers
            // to fill.
            py::array_t<double> Ax(M), Ay(M), Az(M);
            FieldKernels::wire_vector_potential(P, G, current, Ax.mutable_data(), Ay.mutable_data(),
                                                Az.mutable_data());
            return py::make_tuple(Ax, Ay, Az);
        },
        py::arg("polyline"), py::arg("grid"), py::arg("current") = 1.0,
        "Computes Magnetic Vector Potential A on a grid.");
}
