// Python class TimeEvolution: a filament stepped under its own induced velocity.
#include <pybind11/stl.h>

#include "fields/time_evolution.hpp"
#include "orv_bindings.hpp"

// The constructor takes the positions and tangents lists and gamma, which defaults to 1.0. evolve
// needs dt and steps, and both getters take no arguments.
void bind_time_evolution(py::module_& m) {
    using orv::Polyline;
    using orv::TimeEvolution;

    py::class_<TimeEvolution>(m, "TimeEvolution")
        .def(py::init<Polyline, Polyline, double>(), py::arg("initial_positions"),
             py::arg("initial_tangents"), py::arg("gamma") = 1.0)
        .def("evolve", &TimeEvolution::evolve, py::arg("dt"), py::arg("steps"))
        .def("get_positions", &TimeEvolution::get_positions)
        .def("get_tangents", &TimeEvolution::get_tangents);
}
