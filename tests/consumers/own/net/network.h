// The consumer's own networking header, reached through an include directory searched after the
// component's: it must be the one the consumer gets.
#pragma once

inline constexpr bool consumer_own_net_network_h = true;
