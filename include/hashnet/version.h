// The version of the hashnet component that these headers belong to.
#pragma once

// The version is written here and nowhere else: the build reads these three lines
// (cmake/version.cmake).
#define HASHNET_VERSION_MAJOR 2
#define HASHNET_VERSION_MINOR 1
#define HASHNET_VERSION_PATCH 0

// A number as text, spelled after the macro that holds it is expanded.
#define HASHNET_VERSION_TEXT_(number) #number
#define HASHNET_VERSION_TEXT(number) HASHNET_VERSION_TEXT_(number)
/// The three numbers as one text, "major.minor.patch".
#define HASHNET_VERSION_STRING                \
  HASHNET_VERSION_TEXT(HASHNET_VERSION_MAJOR) \
  "." HASHNET_VERSION_TEXT(HASHNET_VERSION_MINOR) "." HASHNET_VERSION_TEXT(HASHNET_VERSION_PATCH)
/// The three numbers as one integer for comparisons: major * 10000 + minor * 100 + patch.
#define HASHNET_VERSION \
  (HASHNET_VERSION_MAJOR * 10000 + HASHNET_VERSION_MINOR * 100 + HASHNET_VERSION_PATCH)
