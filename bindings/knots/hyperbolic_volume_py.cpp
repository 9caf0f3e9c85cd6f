// Registration of the hyperbolic-volume bridge: the volume is computed by an outside Python
// module, imported afresh on every call so that installing it later takes effect.
#include <pybind11/stl.h>

#include "knots/hyperbolic_volume.hpp"
#include "orv_bindings.hpp"

namespace {

double volume_from_outside_module(const orv::PDCode& pd) {
    py::gil_scoped_acquire gil;
    py::module_ mod = py::module_::import(orv::kHyperbolicVolumeModule);
    py::object fn = mod.attr(orv::kHyperbolicVolumeFunction);
    py::list arg;
    for (const auto& entry : pd) {
        py::list row;
        for (const int label : entry) {
            row.append(py::int_(label));
        }
        arg.append(row);
    }
    py::object result = fn(arg, py::arg("verbose") = false);
    return result.cast<double>();
}

}  // namespace

void bind_hyperbolic_volume(py::module_& m) {
    m.def(
        "hyperbolic_volume_from_pd",
        [](const orv::PDCode& pd) {
            return orv::hyperbolic_volume_from_pd(pd, volume_from_outside_module);
        },
        py::arg("pd"), "Hyperbolic volume from PD (delegates to Python if no native solver).");
}
