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
    // The argument list is ours to build, and a code of millions of crossings takes seconds:
    // it answers Ctrl-C like the conversion that brought the code in. Only the outside
    // module's own work is beyond our polls.
    py::list arg(pd.size());
    orv::InterruptPacer pacer(orv_py::kConvertTermsPerPoll);
    for (std::size_t i = 0; i < pd.size(); ++i) {
        py::list row(pd[i].size());
        for (std::size_t k = 0; k < pd[i].size(); ++k) {
            row[k] = py::int_(pd[i][k]);
        }
        arg[i] = std::move(row);
        pacer.add(1 + pd[i].size());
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
