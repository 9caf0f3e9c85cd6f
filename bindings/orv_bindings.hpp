#pragma once
// The registration functions of the module, one per area, in the order the module calls them.
// Including this header also brings in the binding layer's shared argument rules, which every
// translation unit that registers functions must see.
#include <pybind11/pybind11.h>

#include "common/py_conversions.hpp"

namespace py = pybind11;

void bind_ab_initio(py::module_& m);
void bind_biot_savart(py::module_& m);
void bind_fluid_dynamics(py::module_& m);
void bind_field_kernels(py::module_& m);
void bind_field_ops(py::module_& m);
void bind_knot(py::module_& m);
void bind_frenet_helicity(py::module_& m);
void bind_magnus_integrator(py::module_& m);
void bind_timefield(py::module_& m);
void bind_hyperbolic_volume(py::module_& m);
void bind_radiation_flow(py::module_& m);
void bind_swirl_field(py::module_& m);
void bind_thermo_dynamics(py::module_& m);
void bind_time_evolution(py::module_& m);
void bind_vortex_ring(py::module_& m);
void bind_vorticity_dynamics(py::module_& m);
void bind_orv_gravity(py::module_& m);
void bind_orv_integrator(py::module_& m);
void bind_extensions(py::module_& m);

// Second stretch of bind_knot (invariants, crossing number, PD code, grid helicity);
// bind_knot calls it at its place in the knot registration order.
void bind_knot_invariants(py::module_& m);

// Raises the error pybind11 would raise for a standard exception whose message is not valid
// UTF-8 (one that quotes a bytes path), instead of letting the message's decoding fail.
void register_error_translation();
