// Periodic central-difference curl of a gridded vector field.
#include <cstddef>
#include <stdexcept>

#include <pybind11/numpy.h>

#include "common/interrupt.hpp"
#include "orv_bindings.hpp"

namespace {

using orv_py::CArray;

// One output cell from the five neighbouring rows of (Nz, 3) values; kp, km are the
// periodic z-neighbours of k. Every difference is divided by w before the two are
// subtracted.
inline void curl_cell(const double* row, const double* ip, const double* im, const double* jp,
                      const double* jm, std::size_t k, std::size_t kp, std::size_t km, double w,
                      double* out) {
    const std::size_t c = 3 * k, cp = 3 * kp, cm = 3 * km;
    out[c + 0] = (jp[c + 2] - jm[c + 2]) / w - (row[cp + 1] - row[cm + 1]) / w;
    out[c + 1] = (row[cp + 0] - row[cm + 0]) / w - (ip[c + 2] - im[c + 2]) / w;
    out[c + 2] = (ip[c + 1] - im[c + 1]) / w - (jp[c + 0] - jm[c + 0]) / w;
}

py::array_t<double> curl3d_central(const CArray& vel, double spacing) {
    if (vel.ndim() != 4 || vel.shape(3) != 3) {
        throw std::invalid_argument("curl3d_central: vel must be (Nx,Ny,Nz,3)");
    }
    const auto Nx = static_cast<std::size_t>(vel.shape(0));
    const auto Ny = static_cast<std::size_t>(vel.shape(1));
    const auto Nz = static_cast<std::size_t>(vel.shape(2));
    py::array_t<double> out({vel.shape(0), vel.shape(1), vel.shape(2), py::ssize_t{3}});
    if (Nx == 0 || Ny == 0 || Nz == 0) return out;

    const double w = spacing * 2;
    const double* v = vel.data();
    double* o = out.mutable_data();
    const std::size_t row_len = Nz * 3;
    auto row = [&](std::size_t i, std::size_t j) { return v + (i * Ny + j) * row_len; };

    orv::InterruptPacer pacer;
    for (std::size_t i = 0; i < Nx; ++i) {
        pacer.add(Ny * Nz);
        const std::size_t ip = (i + 1) % Nx, im = (i + Nx - 1) % Nx;
        for (std::size_t j = 0; j < Ny; ++j) {
            const std::size_t jp = (j + 1) % Ny, jm = (j + Ny - 1) % Ny;
            const double* r = row(i, j);
            const double* rip = row(ip, j);
            const double* rim = row(im, j);
            const double* rjp = row(i, jp);
            const double* rjm = row(i, jm);
            double* orow = o + (i * Ny + j) * row_len;
            // The two ends of the z-row wrap around; the interior runs without modulo.
            curl_cell(r, rip, rim, rjp, rjm, 0, 1 % Nz, Nz - 1, w, orow);
            for (std::size_t k = 1; k + 1 < Nz; ++k) {
                curl_cell(r, rip, rim, rjp, rjm, k, k + 1, k - 1, w, orow);
            }
            if (Nz > 1) curl_cell(r, rip, rim, rjp, rjm, Nz - 1, 0, Nz - 2, w, orow);
        }
    }
    return out;
}

}  // namespace

void bind_field_ops(py::module_& m) {
    m.def("curl3d_central", &curl3d_central, py::arg("vel"), py::arg("spacing"),
          "Central\xe2\x80\x91"
          "difference curl with periodic BCs. vel:(Nx,Ny,Nz,3) -> curl:(Nx,Ny,Nz,3)");
}
