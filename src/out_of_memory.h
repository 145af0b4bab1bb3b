// The program's one answer to memory that cannot be had.
#pragma once

#include <cstddef>

/// Writes "out of memory" and a line end to standard error and ends the process with status 1.
///
/// Every allocation of the program ends here when it fails: the replaced global `operator new`
/// (allocation.cpp) calls it, and so does `reserve_or_exit` for a sequence asked to hold more
/// than its maximum size. No failure reaches a caller.
[[noreturn]] void out_of_memory() noexcept;

/// Reserves room for `count` elements in `sequence`, or ends the process as `out_of_memory` does
/// when `count` is more than the sequence can ever hold.
template <typename Sequence>
void reserve_or_exit(Sequence& sequence, unsigned long long count) {
  if (count > sequence.max_size()) out_of_memory();
  sequence.reserve(static_cast<typename Sequence::size_type>(count));
}
