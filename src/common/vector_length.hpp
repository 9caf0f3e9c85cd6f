#pragma once
// Counts refused before any vector is made. std::vector's own constructor throws
// std::length_error with this message for a size beyond max_size(), and the binding layer
// turns std::length_error into ValueError. A negative or oversized count checked by hand is
// refused with the same exception and text, so Python sees one and the same ValueError
// whether the check or the allocation caught it.
#include <stdexcept>

namespace orv {

[[noreturn]] inline void throw_vector_too_long() {
    throw std::length_error("cannot create std::vector larger than max_size()");
}

}  // namespace orv
