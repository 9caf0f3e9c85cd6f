#pragma once
// Registries of the knot data compiled into the library (sources generated at build time).
#include <map>
#include <string>

namespace orv {

// Resource name -> whole text, ordered by name.
using EmbeddedFileMap = std::map<std::string, std::string>;

// The .fseries texts keyed by knot identifier; a new map on every call.
EmbeddedFileMap get_embedded_knot_files();
// The ideal-database texts keyed by path relative to the data directory; a new map on every call.
EmbeddedFileMap get_embedded_ideal_files();

}  // namespace orv
