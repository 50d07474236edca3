#pragma once

#include <sstream>
#include <stdexcept>
#include <string>

namespace tonvella {

/// Writes the text and a line end to standard output in one piece, so that threads never interleave.
void writeLine(std::string line);

/// Prints one line of diagnostics. Numbers get the stream's default format; `std::to_string` gives six decimals.
template <class... Pieces>
void printLine(const Pieces&... pieces) {
  std::ostringstream line;
  (line << ... << pieces);
  writeLine(std::move(line).str());
}

/// The message of the exception being handled, whether it is a `std::exception` or a plain string.
std::string currentExceptionMessage();

}  // namespace tonvella

/// Checks an invariant in every build. A broken one throws, because the engine must never take its host down.
#define TONVELLA_EXPECT(condition) ((condition) ? void() : throw std::logic_error("Assertion failed: " #condition))
