#include "hashnet/version.h"

#include <gtest/gtest.h>

#include <string>

// CMakeLists.txt reads the version for project() from version.h; the build passes in what it
// read, which must be what the header's macros say, each number and the text alike.
TEST(Version, MacrosAreTheProjectsVersion) {
  EXPECT_EQ(HASHNET_VERSION_STRING, std::string(HASHNET_EXPECTED_VERSION));
  const std::string from_numbers = std::to_string(HASHNET_VERSION_MAJOR) + "." +
                                   std::to_string(HASHNET_VERSION_MINOR) + "." +
                                   std::to_string(HASHNET_VERSION_PATCH);
  EXPECT_EQ(from_numbers, HASHNET_EXPECTED_VERSION);
  EXPECT_EQ(HASHNET_VERSION,
            HASHNET_VERSION_MAJOR * 10000 + HASHNET_VERSION_MINOR * 100 + HASHNET_VERSION_PATCH);
}
