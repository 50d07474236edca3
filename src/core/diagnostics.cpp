#include "tonvella/core/diagnostics.h"

#include <cstdio>

namespace tonvella {

void writeLine(std::string line) {
  line += '\n';
  // A stream is locked for the length of a call, so a line that goes in one call stays whole.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

std::string currentExceptionMessage() {
  try {
    throw;
  } catch (const std::exception& error) {
    return error.what();
  } catch (const char* message) {
    return message;
  } catch (...) {
    return "Unknown error";
  }
}

}  // namespace tonvella
