// What the component does when memory cannot be had: the process ends, no failure reaches a
// caller. Internal to the component and its tests.
#pragma once

#include <new>
#include <stdexcept>

namespace hashnet {

/// Flushes every C stream, writes "out of memory" and a line end to standard error and ends the
/// process with status 1 at once (std::_Exit; on Windows TerminateProcess): buffered stdio output
/// (std::cout's included, which writes through stdio by default) is delivered, but exit handlers
/// (atexit), the destructors of static objects and DLLs' detach code do not run. Where several
/// threads fail at once, the first one ends the process and the others wait for that on the C
/// runtime's lock on standard error, so the line appears once. SIGPIPE is blocked in the calling
/// thread first, so that a stream on a pipe whose reader has gone fails its own flush and ends
/// nothing: the other streams are still delivered, and the status is still 1.
[[noreturn]] void out_of_memory() noexcept;

/// Runs `operation` and gives back its result. Memory that runs out inside it (std::bad_alloc
/// from the allocation functions, std::length_error from a sequence asked to hold more than it
/// ever can) ends the process through out_of_memory() instead of reaching the caller.
template <typename Operation>
auto exit_on_exhaustion(Operation&& operation) noexcept -> decltype(operation()) {
  try {
    return operation();
  } catch (const std::bad_alloc&) {
    out_of_memory();
  } catch (const std::length_error&) {
    out_of_memory();
  }
}

/// Reserves room for `count` elements in `sequence`, or ends the process as out_of_memory()
/// does when `count` is more than the sequence can ever hold (also where it would not fit the
/// sequence's size type, as on 32-bit targets).
template <typename Sequence>
void reserve_or_exit(Sequence& sequence, unsigned long long count) {
  if (count > sequence.max_size()) out_of_memory();
  sequence.reserve(static_cast<typename Sequence::size_type>(count));
}

}  // namespace hashnet
