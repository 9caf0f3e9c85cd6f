// Registration of the knot area: Fourier blocks, .fseries and ideal-database readers,
// sampling and exact geometry, the invariants stretch (bind_knot_invariants), embedded
// data, loaded knots and the vortex knot system.
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "common/path_text.hpp"
#include "knots/fourier_knot.hpp"
#include "knots/knot_embedded.hpp"
#include "knots/knot_files.hpp"
#include "knots/knot_record_lists.hpp"
#include "knots/vortex_knot_system.hpp"
#include "orv_bindings.hpp"

namespace {

using orv::FourierBlock;
using orv::FourierKnot;
using orv::Polyline;
using orv::VortexKnotSystem;
using orv_py::CArray;
using orv_py::paths_checked;
using orv_py::require_record;
using orv_py::Text;
using orv_py::to_array_1d;
using orv_py::to_array_n3;

using IdealABComponent = FourierKnot::IdealABComponent;
using IdealABBlock = FourierKnot::IdealABBlock;
using GeometricDescriptors = FourierKnot::GeometricDescriptors;
using LoadedKnot = FourierKnot::LoadedKnot;

// Refuses a coefficient pair unless both arrays are one-dimensional and equally long; for example
// a_x of shape (4,) with b_x of shape (3,) fails. The label names the pair in the message, and
// pybind11 raises the error as ValueError.
void _check_1d_same_len(const CArray& a, const CArray& b, const char* label) {
    if (a.ndim() != 1 || b.ndim() != 1 || a.shape(0) != b.shape(0)) {
        throw std::invalid_argument(std::string("fourier_knot_eval: ") + label +
                                    " must be 1D and same length");
    }
}

// Rows of an (N, 3) array as points; every caller reports the same message.
Polyline to_vec3(const CArray& arr) {
    return orv_py::to_vec3_list(arr, "pd_from_curve: expected array with shape (N,3)");
}

// Copies shape(0) doubles starting at data(), so it reads only the first axis. Callers check that
// the array is one-dimensional before relying on it.
std::vector<double> to_vector(const CArray& a) {
    const auto n = static_cast<std::size_t>(a.shape(0));
    return std::vector<double>(a.data(), a.data() + n);
}

// Used for the sample parameters s of ideal-component evaluation, so a 2-D array such as shape
// (10, 1) is refused rather than read along its first axis.
std::vector<double> require_1d_s(const CArray& s) {
    if (s.ndim() != 1) throw std::invalid_argument("s must be 1D");
    return to_vector(s);
}

// Builds a FourierBlock from six coefficient arrays, evaluates it at each s, and splits the
// returned points into three separate x, y and z arrays of equal length.
py::tuple fourier_knot_eval(const CArray& a_x, const CArray& b_x, const CArray& a_y,
                            const CArray& b_y, const CArray& a_z, const CArray& b_z,
                            const CArray& s) {
    _check_1d_same_len(a_x, b_x, "a_x/b_x");
    _check_1d_same_len(a_y, b_y, "a_y/b_y");
    _check_1d_same_len(a_z, b_z, "a_z/b_z");
    if (s.ndim() != 1) throw std::invalid_argument("fourier_knot_eval: s must be 1D");
    // M, the harmonic count, comes from a_x only. With a_x of length 3 and a_y of length 5, just
    // the first 3 y coefficients are copied and the rest are ignored.
    const auto M = static_cast<std::size_t>(a_x.shape(0));
    // The harmonic count comes from a_x; shorter y or z pairs would have to be read past
    // their end, so they are refused.
    if (static_cast<std::size_t>(a_y.shape(0)) < M) {
        throw std::invalid_argument("fourier_knot_eval: a_y/b_y must be at least as long as a_x");
    }
    if (static_cast<std::size_t>(a_z.shape(0)) < M) {
        throw std::invalid_argument("fourier_knot_eval: a_z/b_z must be at least as long as a_x");
    }
    // All six coefficient vectors get exactly M entries, so evaluate sees one consistent length
    // whatever the y and z arrays held beyond M.
    FourierBlock block;
    block.a_x.assign(a_x.data(), a_x.data() + M);
    block.b_x.assign(b_x.data(), b_x.data() + M);
    block.a_y.assign(a_y.data(), a_y.data() + M);
    block.b_y.assign(b_y.data(), b_y.data() + M);
    block.a_z.assign(a_z.data(), a_z.data() + M);
    block.b_z.assign(b_z.data(), b_z.data() + M);
    // s was checked to be 1D above, so to_vector reads every sample. The output arrays are sized
    // from the returned points, not from s.
    const Polyline pts = FourierKnot::evaluate(block, to_vector(s));
    const auto n = static_cast<py::ssize_t>(pts.size());
    // Fresh arrays are written through mutable_data, one coordinate per array, so the tuple holds
    // three independent 1D arrays rather than one (N, 3) block.
    py::array_t<double> x(n), y(n), z(n);
    double* px = x.mutable_data();
    double* py_ = y.mutable_data();
    double* pz = z.mutable_data();
    for (std::size_t i = 0; i < pts.size(); ++i) {
        px[i] = pts[i][0];
        py_[i] = pts[i][1];
        pz[i] = pts[i][2];
    }
    return py::make_tuple(x, y, z);
}

// Looks up the .fseries text by id among the embedded files, parses all its blocks and returns a
// copy of the one index_of_largest_block picks. An unknown id, or a text with no blocks, raises
// RuntimeError with the id in the message.
FourierBlock load_embedded_knot_block(const std::string& knot_id) {
    const orv::EmbeddedFileMap files = orv::get_embedded_knot_files();
    auto it = files.find(knot_id);
    if (it == files.end()) throw std::runtime_error("Embedded knot id not found: " + knot_id);
    const std::vector<FourierBlock> blocks = FourierKnot::parse_fseries_from_string(it->second);
    const int i = FourierKnot::index_of_largest_block(blocks);
    // A negative index means no block was chosen, and it is turned into an error before blocks is
    // indexed with it.
    if (i < 0) throw std::runtime_error("No Fourier block found in embedded knot: " + knot_id);
    return blocks[static_cast<std::size_t>(i)];
}

// The four record and curve classes.
void bind_knot_records(py::module_& m) {
    // Text fields read and write the file's bytes, whatever their encoding (path_text.hpp).
    py::class_<FourierBlock> fourier_block(m, "FourierBlock");
    // Default construction lets Python build an empty block and then fill its fields one by one.
    fourier_block.def(py::init<>());
    orv_py::def_text_property(fourier_block, "header", &FourierBlock::header);
    // With pybind11/stl.h each coefficient vector reaches Python as a new list, so appending to
    // block.a_x changes only that list. Assigning a whole list replaces the vector.
    fourier_block.def_readwrite("a_x", &FourierBlock::a_x)
        .def_readwrite("b_x", &FourierBlock::b_x)
        .def_readwrite("a_y", &FourierBlock::a_y)
        .def_readwrite("b_y", &FourierBlock::b_y)
        .def_readwrite("a_z", &FourierBlock::a_z)
        .def_readwrite("b_z", &FourierBlock::b_z);

    py::class_<IdealABComponent>(m, "IdealABComponent")
        .def(py::init<>())
        .def_readwrite("component_index", &IdealABComponent::component_index)
        .def_readwrite("A0", &IdealABComponent::A0)
        .def_readwrite("B0", &IdealABComponent::B0)
        .def_readwrite("fourier", &IdealABComponent::fourier);

    // List-of-record fields hand out copies: a view into the owner's vector would dangle
    // once the owner's list is replaced.
    py::class_<IdealABBlock> ideal_ab_block(m, "IdealABBlock");
    ideal_ab_block.def(py::init<>());
    orv_py::def_text_property(ideal_ab_block, "id", &IdealABBlock::id);
    orv_py::def_text_property(ideal_ab_block, "conway", &IdealABBlock::conway);
    // In this chain, components is read as a copy and written by replacing the whole vector. As a
    // result, b.components.append(c) leaves b unchanged, and the list must be assigned back, as in
    // b.components = lst.
    ideal_ab_block.def_readwrite("L", &IdealABBlock::L)
        .def_readwrite("D", &IdealABBlock::D)
        .def_readwrite("n", &IdealABBlock::n)
        .def_property(
            "components",
            [](const IdealABBlock& b) { return std::vector<IdealABComponent>(b.components); },
            [](IdealABBlock& b, std::vector<IdealABComponent> v) { b.components = std::move(v); })
        .def_readwrite("fourier", &IdealABBlock::fourier);

    // Exposes FourierKnot under the Python name fourier_knot with its methods as they are, except
    // that loadBlocks is wrapped by paths_checked. The blocks property follows the same copy-out,
    // replace-in rule as IdealABBlock.components.
    py::class_<FourierKnot>(m, "fourier_knot")
        .def(py::init<>())
        .def("loadBlocks", paths_checked(&FourierKnot::loadBlocks))
        .def("selectMaxHarmonics", &FourierKnot::selectMaxHarmonics)
        .def("reconstruct", &FourierKnot::reconstruct)
        .def_readwrite("points", &FourierKnot::points)
        .def_property(
            "blocks", [](const FourierKnot& k) { return std::vector<FourierBlock>(k.blocks); },
            [](FourierKnot& k, std::vector<FourierBlock> v) { k.blocks = std::move(v); })
        .def_readwrite("activeBlock", &FourierKnot::activeBlock);
}

// Readers of .fseries and ideal-database files, sampling and exact geometry of a block.
void bind_fourier_block_functions(py::module_& m) {
    // The file readers go through paths_checked, as loadBlocks does, while the string readers
    // below take a Text and hand its value to the parser.
    m.def("parse_fseries_multi", paths_checked(&FourierKnot::parse_fseries_multi), py::arg("path"),
          "Parse a .fseries file into Fourier blocks.");
    m.def("parse_ideal_txt_multi", paths_checked(&FourierKnot::parse_ideal_txt_multi),
          py::arg("path"), "Parse an ideal.txt-style file into IdealABBlock entries.");
    m.def(
        "parse_ideal_txt_from_string",
        [](const Text& content) { return FourierKnot::parse_ideal_txt_from_string(content.value); },
        py::arg("content"), "Parse ideal.txt-style content string into IdealABBlock entries.");
    // The id is compared with the blocks' bytes, so it is taken as the id field reads.
    m.def(
        "index_of_ideal_id",
        [](const std::vector<IdealABBlock>& blocks, const Text& id) {
            return FourierKnot::index_of_ideal_id(blocks, id.value);
        },
        py::arg("blocks"), py::arg("id"),
        "Return index of IdealABBlock with given id, or -1 if not found.");
    // Bound directly; pybind11/stl.h converts the blocks list into a vector of FourierBlock copies
    // for the call.
    m.def("index_of_largest_block", &FourierKnot::index_of_largest_block, py::arg("blocks"),
          "Return index of block with most harmonics.");
    m.def(
        "evaluate_fourier_block",
        [](const FourierBlock* block, const std::vector<double>& s) {
            // Blocks are taken by pointer so that passing None reaches require_record as a null
            // pointer instead of failing in pybind11's argument conversion. The same pattern
            // serves every block and record argument below.
            return FourierKnot::evaluate(require_record(block), s);
        },
        py::arg("block"), py::arg("s"), "Evaluate r(s) for the given Fourier block.");
    m.def(
        "evaluate_with_derivatives",
        [](const FourierBlock* block, double s) {
            return FourierKnot::evaluate_with_derivatives(require_record(block), s);
        },
        py::arg("block"), py::arg("s"),
        "Evaluate Fourier block and its first three derivatives at parameter s.");
    m.def(
        "curvature_exact",
        [](const FourierBlock* block, const std::vector<double>& s, double eps) {
            // s is any sequence of floats converted to a vector, and eps is passed straight
            // through with a default of 1e-12.
            return FourierKnot::curvature_exact(require_record(block), s, eps);
        },
        py::arg("block"), py::arg("s"), py::arg("eps") = 1e-12,
        "Compute exact curvature from Fourier coefficients at sample parameters.");
    m.def(
        "length_exact",
        [](const FourierBlock* block, int nsamples) {
            // nsamples defaults to 4096 here and in bending_energy_exact, twice the 2048 used by
            // min_self_distance_exactish and describe_fourier_block.
            return FourierKnot::length_exact(require_record(block), nsamples);
        },
        py::arg("block"), py::arg("nsamples") = 4096,
        "Compute exact length of Fourier curve by sampling.");
    m.def(
        "bending_energy_exact",
        [](const FourierBlock* block, int nsamples, double eps) {
            return FourierKnot::bending_energy_exact(require_record(block), nsamples, eps);
        },
        py::arg("block"), py::arg("nsamples") = 4096, py::arg("eps") = 1e-12,
        "Compute bending energy integral of Fourier curve.");
    m.def(
        "mode_energies",
        [](const FourierBlock* block) { return FourierKnot::mode_energies(require_record(block)); },
        py::arg("block"), "Compute per-mode energy from Fourier coefficients.");
    // Works on an already sampled polyline rather than a block, so it is bound directly without
    // require_record. Its exclude_window defaults to 4, as in the block-based variant below.
    m.def("min_self_distance_sampled", &FourierKnot::min_self_distance_sampled, py::arg("points"),
          py::arg("exclude_window") = 4,
          "Compute minimum self-distance of a closed polygonal curve.");
    m.def(
        "min_self_distance_exactish",
        [](const FourierBlock* block, int nsamples, int exclude_window) {
            return FourierKnot::min_self_distance_exactish(require_record(block), nsamples,
                                                           exclude_window);
        },
        py::arg("block"), py::arg("nsamples") = 2048, py::arg("exclude_window") = 4,
        "Estimate minimum self-distance of Fourier curve via sampling.");
}

// Geometric descriptors of a block and the NumPy front end of the Fourier evaluation.
void bind_descriptors(py::module_& m) {
    // No constructor is bound and every field is read-only, so Python only receives these
    // descriptors from describe_fourier_block and can neither build nor edit one.
    py::class_<GeometricDescriptors>(m, "GeometricDescriptors")
        .def_readonly("L", &GeometricDescriptors::L)
        .def_readonly("bending_energy", &GeometricDescriptors::bending_energy)
        .def_readonly("min_self_distance", &GeometricDescriptors::min_self_distance)
        .def_readonly("writhe", &GeometricDescriptors::writhe)
        .def_readonly("mode_energy", &GeometricDescriptors::mode_energy);

    m.def(
        "describe_fourier_block",
        [](const FourierBlock* block, int nsamples, int exclude_window) {
            // All descriptor values come from this one call with the given nsamples and
            // exclude_window, which default to 2048 and 4.
            return FourierKnot::describe_fourier_block(require_record(block), nsamples,
                                                       exclude_window);
        },
        py::arg("block"), py::arg("nsamples") = 2048, py::arg("exclude_window") = 4,
        "Compute geometric descriptors (length, bending energy, self-distance, writhe, mode "
        "energies) for a Fourier block.");
    // Takes the six coefficient sets and s as separate arrays, unlike evaluate_fourier_block,
    // which takes a FourierBlock record.
    m.def("fourier_knot_eval", &fourier_knot_eval, py::arg("a_x"), py::arg("b_x"), py::arg("a_y"),
          py::arg("b_y"), py::arg("a_z"), py::arg("b_z"), py::arg("s"),
          "NumPy-friendly Fourier evaluation returning (x,y,z)");
}

// Discrete curvature, the embedded knot and ideal-database texts, and evaluation of
// ideal-database components.
void bind_embedded_data(py::module_& m) {
    m.def(
        "compute_curvature",
        [](const CArray& points, double eps) {
            // Points come in as an (N, 3) array through to_vec3, and the curvatures go back as a
            // 1D NumPy array. eps defaults to 1e-08 here, unlike the 1e-12 used by
            // curvature_exact.
            return to_array_1d(FourierKnot::curvature(to_vec3(points), eps));
        },
        py::arg("points"), py::arg("eps") = 1e-08, "Compute discrete curvature from points.");
    m.def("get_embedded_ideal_files", &orv::get_embedded_ideal_files,
          "Return embedded ideal*.txt resources as {relative_name: content}.");
    // The name defaults to ideal.txt and is passed unchanged to load_embedded_ideal_text, which
    // does whatever lookup the name gets.
    m.def("load_embedded_ideal_text", &orv::load_embedded_ideal_text, py::arg("name") = "ideal.txt",
          "Load embedded ideal text resource from library (basename fallback supported).");
    m.def(
        "parse_embedded_ideal_txt",
        [](const std::string& name) {
            // Takes the name as std::string rather than Text, so a Python str is encoded as UTF-8.
            // The loaded text is then parsed the same way as in parse_ideal_txt_from_string.
            return FourierKnot::parse_ideal_txt_from_string(orv::load_embedded_ideal_text(name));
        },
        py::arg("name") = "ideal.txt", "Parse embedded ideal*.txt resource into AB blocks.");
    m.def("parse_embedded_ideal_ab_by_id", &FourierKnot::parse_ideal_ab_by_id_from_embedded,
          py::arg("ab_id"), py::arg("name") = "ideal.txt",
          "Parse a single AB block by Id from an embedded ideal*.txt resource.");
    m.def(
        "parse_ideal_ab_by_id_from_string",
        [](const Text& content, const Text& ab_id) {
            // Both the content and the id go through Text, so the id is compared against ids
            // parsed from the same kind of value, as in index_of_ideal_id.
            return FourierKnot::parse_ideal_ab_by_id_from_string(content.value, ab_id.value);
        },
        py::arg("content"), py::arg("ab_id"),
        "Parse a single AB block by Id from ideal.txt-style content string.");
    m.def(
        "format_ideal_ab_header",
        [](const IdealABBlock* ab) {
            // The formatted header comes back through fsdecoded, the same conversion used for
            // LoadedKnot.name.
            return orv_py::fsdecoded(FourierKnot::format_ideal_ab_header(require_record(ab)));
        },
        py::arg("ab"),
        "Format AB metadata as: AB Id=\"...\" Conway=\"...\" L=\"...\" D=\"...\" n=\"...\"");
    m.def("get_embedded_knot_files", &orv::get_embedded_knot_files,
          "Return embedded .fseries resources as {knot_id: file_content}.");
    m.def(
        "parse_fseries_from_string",
        [](const Text& content) { return FourierKnot::parse_fseries_from_string(content.value); },
        py::arg("content"), "Parse .fseries content string into Fourier blocks.");
    m.def("load_embedded_knot_block", &load_embedded_knot_block, py::arg("knot_id"),
          "Load embedded knot by id and return its largest Fourier block.");
    m.def(
        "evaluate_ideal_component",
        [](const IdealABComponent* component, const CArray& s) {
            const IdealABComponent& c = require_record(component);
            // s must be 1D, as require_1d_s checks, and the result is an (N, 3) array with one row
            // per evaluated point.
            return to_array_n3(FourierKnot::evaluate_ideal_component(c, require_1d_s(s)));
        },
        py::arg("component"), py::arg("s"),
        "Evaluate a single ideal AB component (includes I=0 offset).");
    m.def(
        "evaluate_ideal_ab_components",
        [](const IdealABBlock* ab, const CArray& s) {
            const IdealABBlock& b = require_record(ab);
            // Every component of the block is evaluated at the same s. The Python list holds one
            // (N, 3) array per polyline, in the order the FilamentSet holds them.
            const orv::FilamentSet sets =
                FourierKnot::evaluate_ideal_ab_components(b, require_1d_s(s));
            py::list out;
            for (const Polyline& p : sets) out.append(to_array_n3(p));
            return out;
        },
        py::arg("ab"), py::arg("s"), "Evaluate all components of an ideal AB block.");
}

// Knots sampled from .fseries files.
void bind_loaded_knots(py::module_& m) {
    // All properties are read-only. points and curvature return copies of the vectors converted by
    // pybind11/stl.h, while the get_*_array methods return NumPy arrays instead.
    py::class_<LoadedKnot>(m, "LoadedKnot")
        .def_property_readonly("name",
                               [](const LoadedKnot& k) { return orv_py::fsdecoded(k.name); })
        .def_property_readonly("points", [](const LoadedKnot& k) { return k.points; })
        .def_property_readonly("curvature", [](const LoadedKnot& k) { return k.curvature; })
        .def(
            "get_points_array", [](const LoadedKnot& k) { return to_array_n3(k.points); },
            "Get points as NumPy array (N,3)")
        .def(
            "get_curvature_array", [](const LoadedKnot& k) { return to_array_1d(k.curvature); },
            "Get curvature as NumPy array (N,)");

    m.def("load_all_knots", paths_checked(&FourierKnot::load_all_knots), py::arg("paths"),
          py::arg("nsamples") = 1000, "Load all knots from a list of .fseries file paths.");
}

// The stateful vortex knot system, held by shared ownership.
void bind_vortex_knot_system(py::module_& m) {
    // Held by std::shared_ptr, so each Python object owns its system through a shared pointer.
    // circulation defaults to 1.0; the trefoil and figure-eight resolutions default to 400 and
    // named knots to 1000.
    py::class_<VortexKnotSystem, std::shared_ptr<VortexKnotSystem>>(m, "VortexKnotSystem")
        .def(py::init<double>(), py::arg("circulation") = 1.0,
             "Initialize a VortexKnotSystem with optional circulation parameter.")
        .def("initialize_trefoil_knot", &VortexKnotSystem::initialize_trefoil_knot,
             py::arg("resolution") = 400, "Initialize a trefoil knot with given resolution.")
        .def("initialize_figure8_knot", &VortexKnotSystem::initialize_figure8_knot,
             py::arg("resolution") = 400, "Initialize a figure-eight knot with given resolution.")
        .def("initialize_knot_from_name", &VortexKnotSystem::initialize_knot_from_name,
             py::arg("knot_id"), py::arg("resolution") = 1000,
             "Initialize any knot from bundled .fseries file by identifier.")
        .def("evolve", &VortexKnotSystem::evolve, py::arg("dt"), py::arg("steps"),
             "Evolve vortex knot using Biot\xE2\x80\x93Savart dynamics.")
        .def("get_positions", &VortexKnotSystem::get_positions,
             "Get current 3D positions of the knot.")
        .def("get_tangents", &VortexKnotSystem::get_tangents,
             "Get current tangent vectors of the knot.");
}

}  // namespace

// The order of these calls is the order of the module namespace.
void bind_knot(py::module_& m) {
    // Classes come first because pybind11 writes each function's signature when the function is
    // defined. Functions defined after FourierBlock and IdealABBlock are registered therefore show
    // those Python names in their docstrings.
    bind_knot_records(m);
    bind_fourier_block_functions(m);
    bind_descriptors(m);
    // FourierResult and functions 16 to 29 of the knot namespace.
    bind_knot_invariants(m);
    bind_embedded_data(m);
    bind_loaded_knots(m);
    bind_vortex_knot_system(m);
}
