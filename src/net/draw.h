// How one initial weight is drawn from the C library's generator. Internal to the component and
// its tests: the neuron's constructor is the one caller.
#pragma once

#include <cstdint>

namespace hashnet {

/// The next value of the C library's generator `rand`, brought to the range 0 ... 32767.
std::int32_t next_generator_value();

/// The weight made of two generator values: the float nearest (a - b) / 32767, the difference
/// formed exactly, so that every pair of 32-bit values has an answer (e.g. INT32_MIN, 1 gives
/// -65538).
float weight_from_values(std::int32_t a, std::int32_t b);

/// Draws one initial weight from two consecutive generator values, the first minus the second.
float draw_weight();

}  // namespace hashnet
