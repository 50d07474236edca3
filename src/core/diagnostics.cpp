#include "tonvella/core/diagnostics.h"

#include <algorithm>
#include <cerrno>
#include <climits>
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
/// A slow reader is waited for. One that has stopped reading is waited for once; after that, lines are dropped until it
/// reads again. Whether a write may block is the host's choice, so none is made before there is room for all of it.
void writeToStandardOutput(std::string_view text) {
  constexpr int patienceInMilliseconds = 1000;
  static bool stalled = false;
  while (!text.empty()) {
    pollfd output{STDOUT_FILENO, POLLOUT, 0};
    const int ready = poll(&output, 1, stalled ? 0 : patienceInMilliseconds);
    if (ready >= 0) stalled = ready == 0;
    if (stalled) return;
    const ssize_t written = ready < 0 ? -1 : write(STDOUT_FILENO, text.data(), std::min<size_t>(text.size(), PIPE_BUF));
    if (written < 0 && errno != EINTR && errno != EAGAIN) return;
    if (written > 0) text.remove_prefix(written);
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
