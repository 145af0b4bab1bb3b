#include "hashnet/version.h"

#include <gtest/gtest.h>

#include <string>

// The version macros are those of project() in CMakeLists.txt, which the build passes in.
TEST(Version, MacrosAreTheProjectsVersion) {
  EXPECT_EQ(HASHNET_VERSION_STRING, std::string(HASHNET_EXPECTED_VERSION));
  const std::string from_numbers = std::to_string(HASHNET_VERSION_MAJOR) + "." +
                                   std::to_string(HASHNET_VERSION_MINOR) + "." +
                                   std::to_string(HASHNET_VERSION_PATCH);
  EXPECT_EQ(from_numbers, HASHNET_EXPECTED_VERSION);
  EXPECT_EQ(HASHNET_VERSION,
            HASHNET_VERSION_MAJOR * 10000 + HASHNET_VERSION_MINOR * 100 + HASHNET_VERSION_PATCH);
}
