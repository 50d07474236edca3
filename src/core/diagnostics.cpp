#include "tonvella/core/diagnostics.h"

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <string_view>

#ifndef _WIN32
#include <poll.h>
#include <unistd.h>
#endif

namespace tonvella {
namespace {

#ifdef _WIN32
void writeToStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}
#else
/// Node makes a pipe non-blocking, so a slow reader has to be waited for. One that has stopped reading is waited for
/// once; after that, lines are dropped until it reads again.
void writeToStandardOutput(std::string_view text) {
  constexpr int patienceInMilliseconds = 1000;
  static bool stalled = false;
  while (!text.empty()) {
    if (const ssize_t written = write(STDOUT_FILENO, text.data(), text.size()); written >= 0) {
      text.remove_prefix(written);
      stalled = false;
    } else if (errno == EAGAIN && !stalled) {
      pollfd output{STDOUT_FILENO, POLLOUT, 0};
      stalled = poll(&output, 1, patienceInMilliseconds) == 0;
    } else if (errno != EINTR) {
      return;
    }
  }
}
#endif

}  // namespace

void writeLine(std::string line) {
  static std::mutex mutex;
  line += '\n';
  const std::lock_guard lock(mutex);
  writeToStandardOutput(line);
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
