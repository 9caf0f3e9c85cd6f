// NumPy front ends of the dipole and wire fields, and the vector potential of a polyline.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "field_kernels.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::FieldKernels;
using orv::Polyline;
using orv::Vec3;

using CArray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using AnyArray = py::array_t<double, py::array::forcecast>;

// The factor named kInvFourPi scales every field and potential term below. kCutoff is a distance:
// a grid point closer than this to a source gets nothing from that source. kBlock is the number of
// grid points handled together while every dipole is applied to them.
constexpr double kInvFourPi = 0.07957747154594767;
constexpr double kCutoff = 1e-12;
constexpr std::size_t kBlock = 512;

// Copies the dimensions into a vector so that whole shapes can be compared with one `!=`.
std::vector<std::int64_t> shape_vec(const py::array& a) {
    std::vector<std::int64_t> s(static_cast<std::size_t>(a.ndim()));
    for (py::ssize_t i = 0; i < a.ndim(); ++i) s[static_cast<std::size_t>(i)] = a.shape(i);
    return s;
}

// The rank is checked before the shapes, so arrays of different rank get the dimension message
// rather than the shape message.
void require_same_shape(const py::array& X, const py::array& Y, const py::array& Z) {
    if (X.ndim() != Y.ndim() || X.ndim() != Z.ndim()) {
        throw std::invalid_argument("X, Y, Z must share the same number of dimensions");
    }
    if (shape_vec(X) != shape_vec(Y) || shape_vec(X) != shape_vec(Z)) {
        throw std::invalid_argument("X, Y, Z must have identical shapes");
    }
}

void require_Nx3(const py::array& a, const std::string& name) {
    if (a.ndim() != 2 || a.shape(1) != 3) {
        throw std::invalid_argument(name + " must have shape [N,3]");
    }
    // A zero-row (0,3) array passes the column test, so empty point lists are rejected separately
    // here.
    if (a.shape(0) < 1) {
        throw std::invalid_argument(name + " must have at least 1 row");
    }
}

// Rows are read through the array's strides, so any memory layout is fine here.
std::vector<Vec3> to_vec3_list(const AnyArray& a) {
    if (a.ndim() != 2 || a.shape(1) != 3) {
        throw std::invalid_argument("Expected shape [N,3]");
    }
    auto v = a.unchecked<2>();
    std::vector<Vec3> out(static_cast<std::size_t>(v.shape(0)));
    for (py::ssize_t i = 0; i < v.shape(0); ++i) {
        out[static_cast<std::size_t>(i)] = {v(i, 0), v(i, 1), v(i, 2)};
    }
    return out;
}

// Grids are read by flat index, so they are always taken as C-ordered float64 (a copy
// when the caller's array is strided, reversed, broadcast or column-major).
CArray to_c_float64(const py::array& a) {
    // `ensure` gives a null handle instead of throwing when the input cannot be turned into
    // float64, and that null is turned into an invalid_argument here.
    CArray out = CArray::ensure(a);
    if (!out) {
        throw std::invalid_argument("Inputs must be convertible to float64 arrays");
    }
    return out;
}

// The result takes the shape of the caller's X, not of the converted copy. It starts at zero
// because the kernels add into it with `+=`.
py::array_t<double> zeros_like_shape(const py::array& like) {
    std::vector<py::ssize_t> shape(static_cast<std::size_t>(like.ndim()));
    for (py::ssize_t i = 0; i < like.ndim(); ++i) shape[static_cast<std::size_t>(i)] = like.shape(i);
    py::array_t<double> out(shape);
    std::fill(out.mutable_data(), out.mutable_data() + out.size(), 0.0);
    return out;
}

// Adds every dipole's field to the grid values, dipoles in list order for each grid point.
// The per-pair expression is that of FieldKernels::dipole_field_at_point.
void dipole_superposition(const double* X, const double* Y, const double* Z, std::size_t n,
                          const std::vector<Vec3>& pos, const std::vector<Vec3>& mom,
                          double* Bx, double* By, double* Bz) {
    // The grid is walked in blocks, and each block meets every dipole before the next block
    // starts. For example, n = 1200 gives blocks of 512, 512 and 176 points.
    for (std::size_t k0 = 0; k0 < n; k0 += kBlock) {
        const std::size_t len = std::min(kBlock, n - k0);
        // `__restrict__` promises that these six pointers never overlap. The outputs are freshly
        // allocated arrays, so no output aliases an input grid.
        const double* __restrict__ x = X + k0;
        const double* __restrict__ y = Y + k0;
        const double* __restrict__ z = Z + k0;
        double* __restrict__ bx = Bx + k0;
        double* __restrict__ by = By + k0;
        double* __restrict__ bz = Bz + k0;
        for (std::size_t p = 0; p < pos.size(); ++p) {
            const double px = pos[p][0], py_ = pos[p][1], pz = pos[p][2];
            const double mx = mom[p][0], my = mom[p][1], mz = mom[p][2];
            std::size_t k = 0;
#if defined(__SSE2__)
            // Two grid points at a time with the operations of the scalar loop below, in
            // the same order (see the wire kernel for why this is spelled out).
            const __m128d vpx = _mm_set1_pd(px), vpy = _mm_set1_pd(py_), vpz = _mm_set1_pd(pz);
            const __m128d vmx = _mm_set1_pd(mx), vmy = _mm_set1_pd(my), vmz = _mm_set1_pd(mz);
            const __m128d three = _mm_set1_pd(3.0), one = _mm_set1_pd(1.0);
            const __m128d kf = _mm_set1_pd(kInvFourPi), cut = _mm_set1_pd(kCutoff);
            // Two points are handled per step. When len is odd, the last point is left for the
            // scalar loop below, which starts at the k this loop stops at.
            for (; k + 2 <= len; k += 2) {
                const __m128d rx = _mm_sub_pd(_mm_loadu_pd(x + k), vpx);
                const __m128d ry = _mm_sub_pd(_mm_loadu_pd(y + k), vpy);
                const __m128d rz = _mm_sub_pd(_mm_loadu_pd(z + k), vpz);
                const __m128d q = _mm_add_pd(_mm_add_pd(_mm_mul_pd(rx, rx), _mm_mul_pd(ry, ry)),
                                             _mm_mul_pd(rz, rz));
                const __m128d d = _mm_sqrt_pd(q);
                const __m128d dot = _mm_add_pd(
                    _mm_add_pd(_mm_mul_pd(rx, vmx), _mm_mul_pd(ry, vmy)), _mm_mul_pd(rz, vmz));
                // The divisions are done in the same order as in the scalar line `g =
                // ((r·m)/d)*3/d/d`, so both paths round alike. g equals 3(r·m)/d³.
                const __m128d g =
                    _mm_div_pd(_mm_div_pd(_mm_mul_pd(_mm_div_pd(dot, d), three), d), d);
                // c is 1/(q·d), that is 1/d³, computed from the squared distance and the distance
                // already at hand.
                const __m128d c = _mm_div_pd(one, _mm_mul_pd(q, d));
                // Not-less-than is true where d ≥ kCutoff and also where d is NaN. This matches
                // the scalar test `d < kCutoff`, which does not skip NaN either.
                const __m128d keep = _mm_cmpnlt_pd(d, cut);
                const __m128d tx =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, rx), vmx), kf), c);
                const __m128d ty =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, ry), vmy), kf), c);
                const __m128d tz =
                    _mm_mul_pd(_mm_mul_pd(_mm_sub_pd(_mm_mul_pd(g, rz), vmz), kf), c);
                orv::detail::add_where(bx + k, keep, tx);
                orv::detail::add_where(by + k, keep, ty);
                orv::detail::add_where(bz + k, keep, tz);
            }
#endif
            for (; k < len; ++k) {
                const double rx = x[k] - px;
                const double ry = y[k] - py_;
                const double rz = z[k] - pz;
                const double q = rx * rx + ry * ry + rz * rz;
                const double d = std::sqrt(q);
                // A dipole within kCutoff of a grid point leaves that point's value untouched,
                // which also keeps the divisions by d away from zero.
                if (d < kCutoff) continue;
                // Worked case: r = (1,0,0) and m = (1,0,0) give d = 1, g = 3 and c = 1, so bx
                // grows by (3−1)·kInvFourPi.
                const double g = ((rx * mx + ry * my + rz * mz) / d) * 3.0 / d / d;
                const double c = 1.0 / (q * d);
                bx[k] += (g * rx - mx) * kInvFourPi * c;
                by[k] += (g * ry - my) * kInvFourPi * c;
                bz[k] += (g * rz - mz) * kInvFourPi * c;
            }
        }
    }
}

py::tuple dipole_ring_field_grid_np(const py::array& X, const py::array& Y, const py::array& Z,
                                    const py::array& positions, const py::array& moments) {
    // The grid shapes are checked first, then each source array, then the row counts against each
    // other. The first failing check is the one reported.
    require_same_shape(X, Y, Z);
    require_Nx3(positions, "positions");
    require_Nx3(moments, "moments");
    if (positions.shape(0) != moments.shape(0)) {
        throw std::invalid_argument("positions and moments must have the same number of rows");
    }
    // Each input becomes a C-ordered float64 array, copied only when needed, so flat indexing of
    // x, y, z and the rows of p and m is valid.
    const CArray x = to_c_float64(X), y = to_c_float64(Y), z = to_c_float64(Z);
    const CArray p = to_c_float64(positions), m = to_c_float64(moments);

    // n is the total element count, so a grid of any rank is treated as one flat list of points.
    const std::size_t n = static_cast<std::size_t>(x.size());
    py::array_t<double> Bx = zeros_like_shape(X), By = zeros_like_shape(X),
                        Bz = zeros_like_shape(X);
    const std::vector<Vec3> pos = to_vec3_list(p);
    const std::vector<Vec3> mom = to_vec3_list(m);
    dipole_superposition(x.data(), y.data(), z.data(), n, pos, mom, Bx.mutable_data(),
                         By.mutable_data(), Bz.mutable_data());
    return py::make_tuple(Bx, By, Bz);
}

py::tuple biot_savart_wire_grid_np(const py::array& X, const py::array& Y, const py::array& Z,
                                   const py::array& wire_points, double current) {
    require_same_shape(X, Y, Z);
    require_Nx3(wire_points, "wire_points");
    const CArray x = to_c_float64(X), y = to_c_float64(Y), z = to_c_float64(Z);
    const CArray w = to_c_float64(wire_points);

    py::array_t<double> Bx = zeros_like_shape(X), By = zeros_like_shape(X),
                        Bz = zeros_like_shape(X);
    const Polyline wire = to_vec3_list(w);
    // The grid is passed as flat arrays of n points, and the kernel fills the three zeroed
    // outputs. A one-point wire passes require_Nx3 and is handed over as is.
    FieldKernels::biot_savart_wire_grid(x.data(), y.data(), z.data(),
                                        static_cast<std::size_t>(x.size()), wire, current,
                                        Bx.mutable_data(), By.mutable_data(), Bz.mutable_data());
    return py::make_tuple(Bx, By, Bz);
}

}  // namespace

void bind_field_kernels(py::module_& m) {
    // Bound directly, so pybind11's stl casters convert r and m between Python sequences and Vec3.
    m.def("dipole_field_at_point", &FieldKernels::dipole_field_at_point, py::arg("r"),
          py::arg("m"), "Analytical point dipole field (mu0=1).");
    m.def("biot_savart_wire_grid", &biot_savart_wire_grid_np, py::arg("X"), py::arg("Y"),
          py::arg("Z"), py::arg("wire_points"), py::arg("current") = 1.0,
          "Biot\xe2\x80\x93Savart of polyline on a 3D grid (midpoint per segment).");
    m.def("dipole_ring_field_grid", &dipole_ring_field_grid_np, py::arg("X"), py::arg("Y"),
          py::arg("Z"), py::arg("positions"), py::arg("moments"),
          "Superposition of point dipoles on a 3D grid.");

    // The grid here is a list of M points given as [M,3], not three meshgrid arrays, and the
    // result is three 1-D arrays of length M.
    m.def(
        "biot_savart_vector_potential_grid",
        [](const AnyArray& polyline, const AnyArray& grid, double current) {
            // The shapes are checked here so that the error names the argument, before the generic
            // message in to_vec3_list could fire.
            if (polyline.ndim() != 2 || polyline.shape(1) != 3) {
                throw std::invalid_argument("polyline must have shape [N,3]");
            }
            if (grid.ndim() != 2 || grid.shape(1) != 3) {
                throw std::invalid_argument("grid must have shape [M,3]");
            }
            const std::vector<Vec3> P = to_vec3_list(polyline);
            const std::vector<Vec3> G = to_vec3_list(grid);
            const py::ssize_t M = static_cast<py::ssize_t>(G.size());
            py::array_t<double> Ax(M), Ay(M), Az(M);
            double* ax = Ax.mutable_data();
            double* ay = Ay.mutable_data();
            double* az = Az.mutable_data();
            // The outputs are zeroed so that a polyline with fewer than two points, which has no
            // segments, returns all zeros.
            std::fill(ax, ax + M, 0.0);
            std::fill(ay, ay + M, 0.0);
            std::fill(az, az + M, 0.0);
            if (P.size() >= 2) {
                // The polyline is open: S = N−1 segments join consecutive points, and no segment
                // joins the last point back to the first.
                const std::size_t S = P.size() - 1;
                std::vector<Vec3> mid(S), dl(S);
                // Each segment is replaced by its midpoint and its vector. For example, P0 =
                // (0,0,0) and P1 = (2,0,0) give mid (1,0,0) and dl (2,0,0).
                for (std::size_t s = 0; s < S; ++s) {
                    mid[s] = {(P[s][0] + P[s + 1][0]) * 0.5, (P[s][1] + P[s + 1][1]) * 0.5,
                              (P[s][2] + P[s + 1][2]) * 0.5};
                    dl[s] = {P[s + 1][0] - P[s][0], P[s + 1][1] - P[s][1],
                             P[s + 1][2] - P[s][2]};
                }
                const double f = current * kInvFourPi;
                for (std::size_t j = 0; j < G.size(); ++j) {
                    double sx = 0.0, sy = 0.0, sz = 0.0;
                    // A at G is f·Σ dl/|G−mid|. With the segment above and G = (1,1,0), d = 1, so
                    // ax = 2f and ay = az = 0.
                    for (std::size_t s = 0; s < S; ++s) {
                        const double rx = G[j][0] - mid[s][0];
                        const double ry = G[j][1] - mid[s][1];
                        const double rz = G[j][2] - mid[s][2];
                        const double d = std::sqrt(rx * rx + ry * ry + rz * rz);
                        // Segments whose midpoint lies within kCutoff of the grid point are left
                        // out of the sum.
                        if (d < kCutoff) continue;
                        const double inv = 1.0 / d;
                        sx += dl[s][0] * inv;
                        sy += dl[s][1] * inv;
                        sz += dl[s][2] * inv;
                    }
                    // Plain assignment is enough here, because each point's sum was built in
                    // locals starting from zero.
                    ax[j] = sx * f;
                    ay[j] = sy * f;
                    az[j] = sz * f;
                }
            }
            return py::make_tuple(Ax, Ay, Az);
        },
        py::arg("polyline"), py::arg("grid"), py::arg("current") = 1.0,
        "Computes Magnetic Vector Potential A on a grid.");
}
