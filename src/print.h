// Writing a text to standard output.
#pragma once

#include <string>

/// Inserts exactly the characters of `text` into the standard output stream: no separator, no
/// line end, no flush. The exit processing delivers whatever the runtime still holds.
void print(std::string text);
