// Creates the file its argument names (a Windows path) and writes one line to it: the test of the
// tree's wine prefix looks for it on the prefix's drive C.
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: prefix_program FILE\n", stderr);
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "w");
  if (file == nullptr) return 1;
  const bool written = std::fputs("written by a program of the build tree\n", file) >= 0;
  return std::fclose(file) == 0 && written ? 0 : 1;
}
