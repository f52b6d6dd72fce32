// Reads the database password typed after the prompt.
#pragma once

#include <string>

namespace kelvoran {

// From a terminal: echo off, characters up to Enter (CR or LF), Backspace and Delete remove the
// last character. Otherwise one line, without its CR/LF. Nothing is written anywhere; the
// caller prints the prompt and the line break.
std::string readPassword(int fd);

}  // namespace kelvoran
