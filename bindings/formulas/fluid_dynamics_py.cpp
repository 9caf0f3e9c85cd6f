// Python names of the fluid-dynamics formulas.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "common/interrupt.hpp"
#include "formulas/fluid_dynamics.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::FluidDynamics;
using orv::Vec3;

// True when `dt` holds C doubles in the byte order opposite to this machine's: NumPy keeps
// such a dtype as '>f8' or '<f8' ('=' or '<'/'>' of the machine's own order is native).
bool is_byte_swapped_double(const py::dtype& dt) {
    const std::uint16_t probe = 1;
    unsigned char first = 0;
    std::memcpy(&first, &probe, 1);
    const char foreign = first == 1 ? '>' : '<';
    return dt.char_() == 'd' && dt.byteorder() == foreign;
}

// Copies `value` to a possibly unaligned address, its bytes reversed if `swap`.
void store_double(char* dst, double value, bool swap) {
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &value, sizeof bytes);
    if (swap) std::reverse(bytes, bytes + sizeof bytes);
    std::memcpy(dst, bytes, sizeof bytes);
}

// The native step updates a converted copy; to make the step visible to the caller, the
// result is written back into the object that was passed when that can be done without
// changing its type: a Python list gets new [x, y, z] rows, a writeable float64 (N, 3)
// array is updated in place (in its own byte order). Other sequences (tuples, read-only or
// non-float64 arrays) are left as they were.
void evolve_positions_euler_py(const py::object& positions, const std::vector<Vec3>& velocity,
                               double dt) {
    py::detail::make_caster<std::vector<Vec3>> caster;
    if (!caster.load(positions, true)) {
        throw py::type_error(
            "evolve_positions_euler(): positions must be a sequence of [x, y, z] number triples");
    }
    std::vector<Vec3> pts = py::detail::cast_op<std::vector<Vec3>&&>(std::move(caster));
    FluidDynamics::evolve_positions_euler(pts, velocity, dt);

    if (PyList_Check(positions.ptr())) {
        // The new rows are all made first, with a chance to stop for Ctrl-C between blocks,
        // and only then put in place without a poll: an interrupt leaves the caller's list
        // as it was, never half-stepped.
        py::list rows(pts.size());
        orv::InterruptPacer pacer;
        for (std::size_t i = 0; i < pts.size(); ++i) {
            if (i % orv_py::kConvertBlock == 0) pacer.add(16 * orv_py::kConvertBlock);
            py::list row;
            row.append(pts[i][0]);
            row.append(pts[i][1]);
            row.append(pts[i][2]);
            PyList_SET_ITEM(rows.ptr(), static_cast<py::ssize_t>(i), row.release().ptr());
        }
        // One slice assignment: the old rows are released only once the list holds every
        // new one. Releasing a row can run Python code (the finalizer of an object only that
        // row kept alive), which may change the list; row by row, it would change it between
        // two writes and a stepped row would be lost or land in the wrong place.
        if (PyList_SetSlice(positions.ptr(), 0, PY_SSIZE_T_MAX, rows.ptr()) != 0) {
            throw py::error_already_set();
        }
        return;
    }
    // The caller's array is examined only now, after every conversion that could run Python
    // code (which may have retyped or reshaped it), and nothing from here to the last write
    // runs any. Its doubles may sit at unaligned addresses, so each is copied in as bytes.
    if (!py::isinstance<py::array>(positions)) return;
    auto arr = py::reinterpret_borrow<py::array>(positions);
    bool swap = false;
    if (!py::isinstance<py::array_t<double>>(positions)) {
        swap = is_byte_swapped_double(arr.dtype());
        if (!swap) return;
    }
    if (!arr.writeable() || arr.ndim() != 2 || arr.shape(1) != 3 ||
        static_cast<std::size_t>(arr.shape(0)) != pts.size()) {
        return;
    }
    char* base = static_cast<char*>(arr.mutable_data());
    const py::ssize_t row_stride = arr.strides(0), col_stride = arr.strides(1);
    for (std::size_t i = 0; i < pts.size(); ++i) {
        char* row = base + static_cast<py::ssize_t>(i) * row_stride;
        for (std::size_t k = 0; k < 3; ++k) {
            store_double(row + static_cast<py::ssize_t>(k) * col_stride, pts[i][k], swap);
        }
    }
}

}  // namespace

void bind_fluid_dynamics(py::module_& m) {
    m.def("compute_pressure_field", &FluidDynamics::compute_pressure_field,
          py::arg("velocity_magnitude"), py::arg("rho_ae"), py::arg("P_infinity"),
          "\n        Compute Bernoulli pressure field from velocity magnitude:\n"
          "            P = P_infinity - 0.5 * rho_ae * |v|^2\n    ");
    m.def("compute_velocity_magnitude", &FluidDynamics::compute_velocity_magnitude,
          py::arg("velocity"), "\n        Compute magnitude |v| from vector velocity field.\n    ");
    m.def("evolve_positions_euler", &evolve_positions_euler_py, py::arg("positions"),
          py::arg("velocity"), py::arg("dt"),
          "\n        Euler-step update of particle positions from velocity vectors.\n    ");
    m.def("compute_vorticity", &FluidDynamics::compute_vorticity, py::arg("grad"),
          "\n        Compute vorticity vector \u03c9 = \u2207 \u00d7 v from the velocity gradient "
          "tensor.\n    ");
    m.def("swirl_clock_rate", &FluidDynamics::swirl_clock_rate, py::arg("dv_dx"), py::arg("du_dy"),
          "\n        Swirl clock rate 0.5 * (dv/dx - du/dy).\n    ");
    m.def("vorticity_from_curvature", &FluidDynamics::vorticity_from_curvature, py::arg("V"),
          py::arg("R"), "\n        Vorticity magnitude for curved flow V/R.\n    ");
    m.def("vortex_pressure_drop", &FluidDynamics::vortex_pressure_drop, py::arg("rho"),
          py::arg("c"), "\n        Pressure drop 0.5 * \u03c1 * c^2 in a vortex core.\n    ");
    m.def("vortex_transverse_pressure_diff", &FluidDynamics::vortex_transverse_pressure_diff,
          py::arg("rho"), py::arg("c"),
          "\n        Transverse pressure difference 0.25 * \u03c1 * c^2.\n    ");
    m.def("swirl_energy", &FluidDynamics::swirl_energy, py::arg("rho"), py::arg("omega"),
          "\n        Rotational kinetic energy density (1/2) * \u03c1 * \u03c9^2.\n    ");
    m.def("kairos_energy_trigger", &FluidDynamics::kairos_energy_trigger, py::arg("rho"),
          py::arg("omega"), py::arg("Ce"),
          "\n        Trigger when swirl energy exceeds 0.5 * \u03c1 * Ce^2.\n    ");
    m.def("compute_helicity", &FluidDynamics::compute_helicity, py::arg("velocity"),
          py::arg("vorticity"), py::arg("dV"),
          "\n        Compute helicity \u2211 (v \u00b7 \u03c9) dV over a discretized field.\n    ");
    m.def("potential_vorticity", &FluidDynamics::potential_vorticity, py::arg("fa"),
          py::arg("zeta_r"), py::arg("h"),
          "\n        Potential vorticity (fa + \u03b6_r) / h.\n    ");
    m.def("is_incompressible", &FluidDynamics::is_incompressible, py::arg("dudx"), py::arg("dvdy"),
          py::arg("dwdz"),
          "\n        Determine if flow is incompressible by checking that the\n"
          "        divergence of the velocity field is approximately zero.\n    ");
    m.def("circulation_surface_integral", &FluidDynamics::circulation_surface_integral,
          py::arg("omega_field"), py::arg("dA_field"),
          "Circulation as surface integral of vorticity dot area vector.\n\t");
    m.def("enstrophy", &FluidDynamics::enstrophy, py::arg("omega_squared"), py::arg("ds_area"),
          "Enstrophy as sum of squared vorticity weighted by area.\n\t");
    m.def("compute_bernoulli_pressure", &FluidDynamics::compute_bernoulli_pressure,
          py::arg("velocity_magnitude"), py::arg("rho") = 7e-07, py::arg("p_inf") = 0.0,
          "Compute Bernoulli pressure field from velocity magnitude.\n\t");
    m.def("pressure_gradient", &FluidDynamics::pressure_gradient, py::arg("pressure_field"),
          py::arg("dx") = 1.0, py::arg("dy") = 1.0,
          "Compute spatial pressure gradient vector field.\n\t");
    m.def("laplacian_phi", &FluidDynamics::laplacian_phi, py::arg("d2phidx2"), py::arg("d2phidy2"),
          py::arg("d2phidz2"), "Compute Laplacian of potential function.\n\t");
    m.def("grad_phi", &FluidDynamics::grad_phi, py::arg("phi_grad"),
          "Compute gradient of potential function.\n\t");
    m.def("bernoulli_pressure_potential", &FluidDynamics::bernoulli_pressure_potential,
          py::arg("velocity_squared"), py::arg("V"),
          "Compute Bernoulli pressure from potential flow.\n\t");
    m.def("compute_kinetic_energy", &FluidDynamics::compute_kinetic_energy, py::arg("velocity"),
          py::arg("rho_ae"), "Compute kinetic energy E = (1/2) * \u03c1 * \u2211 |v|^2.\n\t");
    m.def("rossby_number", &FluidDynamics::rossby_number, py::arg("U"), py::arg("omega"),
          py::arg("d"), "Rossby number: Ro = U / (2\u03a9d).\n\t");
    m.def("ekman_number", &FluidDynamics::ekman_number, py::arg("nu"), py::arg("omega"),
          py::arg("H"), "Ekman number: Ek = \u03bd / (\u03a9 H\u00b2).\n\t");
    m.def("cylinder_mass", &FluidDynamics::cylinder_mass, py::arg("rho"), py::arg("R"),
          py::arg("H"), "Cylinder mass: m = \u03c1 \u03c0 R\u00b2 H.\n\t");
    m.def("cylinder_inertia", &FluidDynamics::cylinder_inertia, py::arg("mass"), py::arg("R"),
          "Moment of inertia: I = (1/2) m R\u00b2.\n\t");
    m.def("torque", &FluidDynamics::torque, py::arg("inertia"), py::arg("alpha"),
          "Torque: \u03c4 = I \u03b1.\n\t");
}
