#pragma once
// Finding knot files on disk and reading the embedded ideal-database texts.
#include <string>

namespace orv {

// Path of the first "knot.<id>.fseries" that is a readable regular file, among the base
// directory, the directories named by ORV_KNOT_DATA_DIR / ORV_RESOURCE_DIR and the fixed
// search list; the empty string when there is none. A fifo, device or directory of that name
// is passed over. An identifier that could step outside a directory
// (empty, "..", or holding '/', '\\' or NUL) is never joined into a path.
std::string find_knot_file_path(const std::string& id, const std::string& base_dir);

// Whole text of an embedded ideal-database resource, by exact key or else by base name.
// The map is built on the first call and kept for the life of the process.
std::string load_embedded_ideal_text(const std::string& name);

}  // namespace orv
