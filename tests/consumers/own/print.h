// The consumer's own print.h, reached through an include directory searched after the
// component's: it must be the one the consumer gets.
#pragma once

inline constexpr bool consumer_own_print_h = true;
