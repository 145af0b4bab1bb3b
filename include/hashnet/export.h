// The mark that makes the component's public types visible outside a shared library.
#pragma once

// The library is compiled with hidden visibility; the public types are marked visible, so that
// a shared libhashnet (or a shared object that links the static one) exports them, every member
// of theirs included, and keeps the component's internal functions to itself. PE targets have no
// visibility attribute, and the component is a static library there.
#if defined(_WIN32) || defined(__CYGWIN__)
#define HASHNET_API
#elif defined(__GNUC__)
#define HASHNET_API __attribute__((visibility("default")))
#else
#define HASHNET_API
#endif
