// The one registry of the component's tables of rows (the kernels', the activation variants'):
// how a row is found by its enumerator, what it needs of the processor, and whether this
// processor gives it, written once for every table. Internal to the component.
#pragma once

#include <array>
#include <cstddef>
#include <iterator>
#include <type_traits>
#include <utility>

#include "net/cpu_features.h"
#include "net/rows.h"

namespace hashnet::registry {

// A table is a type T with two static members:
//   T::all    a constexpr array of its enumerators, in the order of their values 0, 1, 2, ...;
//   T::at(i)  a constexpr function giving entry i: an object whose member `row` has at least
//             `id` (the enumerator), `name`, `description` and `features` (comma-separated, as
//             cpu::parse reads them), and whatever else the table's own code keeps beside it
//             (entry points).
// Entries are read in constant expressions only (rows::on_row), so no table of pointers is
// built.

/// The enumeration of table T.
template <typename T>
using id_type = std::decay_t<decltype(T::all[0])>;

/// The row type of table T.
template <typename T>
using row_type = std::decay_t<decltype(T::at(0).row)>;

/// How many rows table T has.
template <typename T>
inline constexpr std::size_t count = std::size(T::all);

/// The index of `id`'s row: its enumerator's value.
template <typename T>
constexpr std::size_t index_of(id_type<T> id) {
  return static_cast<std::size_t>(id);
}

/// Whether row i is the row of T::all[i], whose value is i, for every row: check it with
/// static_assert next to the table.
template <typename T>
constexpr bool rows_in_order() {
  for (std::size_t i = 0; i < count<T>; ++i) {
    if (T::at(i).row.id != T::all[i] || index_of<T>(T::all[i]) != i) return false;
  }
  return true;
}

/// The features of row i, parsed by the compiler (a name cpu::parse does not know stops the
/// build).
template <typename T, std::size_t i>
inline constexpr cpu::needs needs_at = cpu::parse(T::at(i).row.features);

/// Whether a processor that gives `features` can use row i.
template <typename T, std::size_t i>
constexpr bool given_at(cpu::set features) {
  return cpu::includes(features, needs_at<T, i>.all);
}

/// Calls f(std::integral_constant<std::size_t, index_of(id)>{}), in which f reads the row in a
/// constant expression; false, with no call, for a value outside the enumeration.
template <typename T, typename F>
[[gnu::always_inline]] inline bool on_row(id_type<T> id, F&& f) {
  return rows::on_row<count<T>>(index_of<T>(id), f);
}

/// The row of `id`; for a value outside the enumeration, a row named "unknown" that needs
/// nothing and offers nothing.
template <typename T>
row_type<T> row_of(id_type<T> id) {
  row_type<T> row{};
  row.id = id;
  row.name = "unknown";
  row.description = "";
  row.features = "";
  on_row<T>(id, [&](auto i) {
    constexpr row_type<T> row_i = T::at(i).row;
    row = row_i;
  });
  return row;
}

/// The first processor feature of `id`'s row, in the row's order, that this processor (or its
/// system) does not give; nullptr where it gives them all, or for a value outside the
/// enumeration.
template <typename T>
const char* missing_feature(id_type<T> id) {
  const char* missing = nullptr;
  on_row<T>(id, [&](auto i) { missing = cpu::first_missing<needs_at<T, decltype(i)::value>>(); });
  return missing;
}

/// Whether this processor gives every feature of `id`'s row; false for a value outside the
/// enumeration.
template <typename T>
bool available(id_type<T> id) {
  bool has = false;
  on_row<T>(id, [&](auto i) { has = cpu::gives_all<needs_at<T, decltype(i)::value>>(); });
  return has;
}

/// A table indexed by every set of processor features (cpu::set_count of them), made by the
/// compiler: entry f is make(f).
template <typename Entry, typename Make, std::size_t... f>
constexpr std::array<Entry, sizeof...(f)> for_every_set(Make make, std::index_sequence<f...>) {
  return {make(static_cast<cpu::set>(f))...};
}
template <typename Entry, typename Make>
constexpr std::array<Entry, cpu::set_count> for_every_set(Make make) {
  return for_every_set<Entry>(make, std::make_index_sequence<cpu::set_count>{});
}

}  // namespace hashnet::registry
