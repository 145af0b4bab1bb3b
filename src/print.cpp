#include "print.h"

#include <iostream>

void print(std::string text) {
  // An unformatted write: the stream's width and fill never add characters. A failed write only
  // sets the stream's failure flag, which nothing reads.
  std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
}
