// Python names of the Frenet frames, curvature and torsion, discrete helicity and step.
// Registered without argument names: every argument is positional only.
#include <tuple>
#include <vector>

#include <pybind11/stl.h>

#include "fields/frenet_helicity.hpp"
#include "orv_bindings.hpp"

void bind_frenet_helicity(py::module_& m) {
    using orv::FrenetHelicity;
    using orv::Polyline;

    m.def(
        "compute_frenet_frames",
        [](const Polyline& X) {
            Polyline T, N, B;
            FrenetHelicity::compute_frenet_frames(X, T, N, B);
            return std::make_tuple(T, N, B);
        },
        "\n        Compute Frenet frames (T, N, B) from 3D filament points.\n"
        "        Returns: (T, N, B) as tuple of lists.\n    ");
    m.def(
        "compute_curvature_torsion",
        [](const Polyline& T, const Polyline& N) {
            std::vector<double> curvature, torsion;
            FrenetHelicity::compute_curvature_torsion(T, N, curvature, torsion);
            return std::make_tuple(curvature, torsion);
        },
        "\n\t\tCompute curvature and torsion from tangent and normal vectors.\n"
        "\t\tReturns: (curvature, torsion) as tuple of lists.\n\t");
    // The fluid-dynamics variant of this name is registered earlier; pybind11 appends this
    // one to its overload chain, so two-list calls land here.
    m.def(
        "compute_helicity",
        [](const Polyline& v, const Polyline& w) {
            return static_cast<double>(FrenetHelicity::compute_helicity(v, w));
        },
        "\n        Compute helicity H = \xe2\x88\xab v \xc2\xb7 \xcf\x89 dV.\n    ");
    m.def("evolve_vortex_knot", &FrenetHelicity::evolve_vortex_knot,
          "\n        Evolve vortex knot filaments using Biot\xe2\x80\x93Savart dynamics.\n    ");
    m.def("rk4_integrate", &FrenetHelicity::rk4_integrate,
          "\n        Runge-Kutta 4th order time integrator for vortex elements.\n    ");
}
