// Loads the consumer built as a shared object (CONSUMER_PLUGIN_PATH, with the component linked
// into it) as a plugin host would, and runs it with this program's arguments.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv) {
  void* plugin = dlopen(CONSUMER_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (plugin == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", CONSUMER_PLUGIN_PATH, dlerror());
    return 3;
  }
  using entry = int (*)(int, char**);
  // POSIX gives a function's address as a data pointer; the conversion back is the documented use.
  const auto consumer_main = reinterpret_cast<entry>(dlsym(plugin, "consumer_main"));
  if (consumer_main == nullptr) {
    std::fprintf(stderr, "%s has no consumer_main: %s\n", CONSUMER_PLUGIN_PATH, dlerror());
    return 3;
  }
  return consumer_main(argc, argv);
}
