// Reading a table of rows known to the compiler (the kernels', the activation variants') at an
// index known only at run time, without the table itself in the built code: its rows hold
// pointers (names, entry points), and a table of pointers would be data of its own, relocated
// at load time. Internal to the component.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace hashnet::rows {

// Inlined wherever it is used, so that it compiles to the tests of a switch.
template <typename F, std::size_t... i>
[[gnu::always_inline]] inline bool on_row(std::size_t index, F&& f, std::index_sequence<i...>) {
  return ((index == i ? (f(std::integral_constant<std::size_t, i>{}), true) : false) || ...);
}

/// Calls f(std::integral_constant<std::size_t, index>{}) for `index` below `count`, where f reads
/// row `index` of its table in a constant expression; false, with no call, for any other index
/// (an enumerator's value outside the enumeration).
template <std::size_t count, typename F>
[[gnu::always_inline]] inline bool on_row(std::size_t index, F&& f) {
  return on_row(index, f, std::make_index_sequence<count>{});
}

}  // namespace hashnet::rows
