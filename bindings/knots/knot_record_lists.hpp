#pragma once
// Lists of the knot records cross the binding layer through the paced list conversion, so a
// list of a million blocks answers Ctrl-C as a list of a million points does. Every binding
// file that converts such a list includes this header before its first m.def.
#include <vector>

#include "knots/fourier_knot.hpp"
#include "orv_bindings.hpp"

namespace pybind11 {
namespace detail {

template <>
struct type_caster<std::vector<orv::FourierBlock>>
    : paced_list_caster<std::vector<orv::FourierBlock>, orv::FourierBlock> {};
template <>
struct type_caster<std::vector<orv::FourierKnot::IdealABComponent>>
    : paced_list_caster<std::vector<orv::FourierKnot::IdealABComponent>,
                        orv::FourierKnot::IdealABComponent> {};
template <>
struct type_caster<std::vector<orv::FourierKnot::IdealABBlock>>
    : paced_list_caster<std::vector<orv::FourierKnot::IdealABBlock>,
                        orv::FourierKnot::IdealABBlock> {};
template <>
struct type_caster<std::vector<orv::FourierKnot::LoadedKnot>>
    : paced_list_caster<std::vector<orv::FourierKnot::LoadedKnot>, orv::FourierKnot::LoadedKnot> {};

}  // namespace detail
}  // namespace pybind11
