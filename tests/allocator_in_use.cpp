// The allocator a test process runs with: where HASHNET_TEST_ALLOCATOR names a library put in
// front of the C library's (LD_PRELOAD), the process must have it mapped and take its malloc
// from it, or every test of the run fails. A preload that the loader ignores (a wrong path, a
// library it cannot load) only warns, and the tests would pass under glibc's allocator unseen.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// The file's path with every link resolved, or "" where it cannot be resolved.
std::string resolved(const char* path) {
  char buffer[PATH_MAX];
  return realpath(path, buffer) != nullptr ? std::string(buffer) : std::string();
}

// Whether the process maps `library` (resolved): /proc/self/maps names each mapped file by its
// own path, links resolved.
bool mapped(const std::string& library) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const std::string::size_type at = line.find('/');
    if (at != std::string::npos && line.compare(at, std::string::npos, library) == 0) return true;
  }
  return false;
}

class allocator_in_use : public testing::Environment {
 public:
  void SetUp() override {
    const char* named = std::getenv("HASHNET_TEST_ALLOCATOR");
    if (named == nullptr || *named == '\0') return;
    const std::string library = resolved(named);
    ASSERT_FALSE(library.empty()) << "the allocator " << named << " does not exist";
    ASSERT_TRUE(mapped(library)) << "the allocator " << library
                                 << " is not mapped: the preload did not take";
    // The malloc that the component's allocations reach: the first definition in the process's
    // lookup order, which a preload puts ahead of the C library's.
    void* malloc_address = dlsym(RTLD_DEFAULT, "malloc");
    ASSERT_NE(malloc_address, nullptr);
    Dl_info info{};
    ASSERT_NE(dladdr(malloc_address, &info), 0);
    ASSERT_NE(info.dli_fname, nullptr);
    EXPECT_EQ(resolved(info.dli_fname), library) << "malloc comes from " << info.dli_fname;
  }
};

// Registered before main, so that every test binary this file is linked into checks it.
testing::Environment* const registered = testing::AddGlobalTestEnvironment(new allocator_in_use);

}  // namespace
