/*
 * Serves reads through a window on an unbuffered file and takes their cost from a budget. The
 * position is windowStart plus offset, so a seek leaves the window alone, and a later peek or read
 * may refill it. Bytes that get_char takes from the window run ahead of unpaidFrom, and the next
 * spend charges that distance. Methods that have charged for their bytes beforehand set unpaidFrom
 * to the new position.
 */
#include "raw_stream.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <libraw/libraw_const.h>

namespace tonvella {
namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

std::int64_t budgetFor(std::int64_t fileSize) {
  const auto bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(fileSize, 0));
  // Capping the size first keeps the product within half of the type's range, so adding the fixed
  // part can't overflow. A file of 1 MiB gets 16 + 1 = 17 MiB.
  const std::uint64_t limit = (int64Max / 2) / RawFileStream::budgetPerFileByte;
  return static_cast<std::int64_t>(std::min(bytes, limit) * RawFileStream::budgetPerFileByte +
                                   RawFileStream::budgetForAnyFile);
}

}  // namespace

RawFileStream::RawFileStream(const std::filesystem::path& path, const std::atomic<bool>& cancelled,
                             std::function<void()> onSpent)
    : cancelled(cancelled), onSpent(std::move(onSpent)) {
  file.pubsetbuf(nullptr, 0);  // the window is the buffer
  if (!file.open(path, std::ios::in | std::ios::binary)) return;
  const auto end = file.pubseekoff(0, std::ios::end, std::ios::in);
  fileSize = end < 0 ? 0 : static_cast<std::int64_t>(end);
  budget = budgetFor(fileSize);
}

void RawFileStream::spend(std::uint64_t cost) {
  const bool wasSpent = spent();
  // Both parts are held to a quarter of the range and the budget to half of the negative range, so
  // the subtraction can't wrap however often it is repeated.
  const std::int64_t unpaid = std::clamp<std::int64_t>(position() - unpaidFrom, 0, int64Max / 4);
  budget -= static_cast<std::int64_t>(std::min<std::uint64_t>(cost, int64Max / 4)) + unpaid;
  budget = std::max(budget, std::numeric_limits<std::int64_t>::min() / 2);
  unpaidFrom = position();
  if (opening) {
    if (cancelled) throw LIBRAW_EXCEPTION_CANCELLED_BY_CALLBACK;
    if (spent()) throw LIBRAW_EXCEPTION_IO_CORRUPT;
  } else if (spent() && !wasSpent && onSpent) {
    onSpent();
  }
}

void RawFileStream::moveTo(std::int64_t to) {
  // The offset may turn negative or pass the window's end. The bytes stay loaded, so a short step
  // back needs no file read.
  offset = to - windowStart;
  unpaidFrom = to;
}

std::int64_t RawFileStream::readAt(std::int64_t at, char* to, std::int64_t count) {
  if (at != fileOffset && file.pubseekpos(at, std::ios::in) != at) {
    fileOffset = -1;
    return 0;
  }
  std::int64_t done = 0;
  while (done < count) {
    const std::streamsize got = file.sgetn(to + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  fileOffset = at + done;
  return done;
}

bool RawFileStream::fill() {
  // Taken before windowStart and offset change, which leaves the position the same. At 65536 in a
  // file of 100000 bytes, the window gets 34464.
  const std::int64_t at = position();
  windowStart = at;
  offset = 0;
  window.resize(windowCapacity);
  window.resize(at < 0 || at >= fileSize ? 0 : readAt(at, window.data(), std::min(windowCapacity, fileSize - at)));
  windowSize = std::ssize(window);
  return windowSize > 0;
}

int RawFileStream::read(void* data, size_t size, size_t count) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  // A product that would overflow counts as the largest value. A read of nothing still costs 1, so
  // endless empty reads use up the budget too.
  const std::uint64_t wanted = size == 0 ? 0 : count > most / size ? most : std::uint64_t{size} * count;
  spend(std::max<std::uint64_t>(wanted, 1));
  const std::int64_t from = position();
  if (wanted == 0 && endless && size == 1) return 1;
  if (wanted == 0 || (from >= fileSize && !endless)) return 0;

  auto* to = static_cast<char*>(data);
  const std::int64_t total =
      static_cast<std::int64_t>(std::min<std::uint64_t>(wanted, std::max<std::int64_t>(fileSize - from, 0)));
  std::int64_t done = 0;
  while (done < total) {
    // After a seek back the offset is negative and inWindow too large, so both are tested.
    if (const std::int64_t inWindow = windowSize - offset; offset >= 0 && inWindow > 0) {
      const std::int64_t piece = std::min(inWindow, total - done);
      std::memcpy(to + done, window.data() + offset, piece);
      done += piece;
      offset += piece;
    } else if (total - done >= directReadSize) {
      const std::int64_t piece = readAt(from + done, to + done, total - done);
      if (piece == 0) break;
      done += piece;
      offset += piece;
    } else if (!fill()) {
      break;
    }
  }
  // Without done == total, a file that failed to deliver its bytes would be filled up as if it had
  // ended.
  if (endless && done == total && static_cast<std::uint64_t>(done) < wanted) {
    const auto beyond = static_cast<std::int64_t>(std::min<std::uint64_t>(wanted - done, INT_MAX));
    std::memset(to + done, 0xff, beyond);
    done += beyond;
    wentPastTheEnd = true;
  }
  moveTo(from + done);
  // Counts whole items: 10 bytes of size 4 give 2, though the position has moved by 10.
  return static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(done) / size, INT_MAX));
}

int RawFileStream::seek(INT64 distance, int whence) {
  spend(costOfASeek);
  const std::int64_t base = whence == SEEK_CUR ? position() : whence == SEEK_END ? fileSize : 0;
  // Compared by subtraction, as the sum itself could overflow. A refused seek leaves the position
  // as it was; one past the end is accepted.
  if ((distance > 0 && base > int64Max - distance) || base + distance < 0) return -1;
  moveTo(base + distance);
  return 0;
}

int RawFileStream::peek() {
  // As unsigned, a negative offset becomes huge, so one comparison catches both sides of the
  // window.
  if (static_cast<std::uint64_t>(offset) >= static_cast<std::uint64_t>(windowSize) && !fill()) return EOF;
  return static_cast<unsigned char>(window[offset]);
}

int RawFileStream::get_char() {
  // LibRaw's Huffman decoders take each byte of a picture through here. What they read is paid for at the next call
  // that the window doesn't answer.
  if (static_cast<std::uint64_t>(offset) < static_cast<std::uint64_t>(windowSize)) {
    return static_cast<unsigned char>(window[offset++]);
  }
  return getCharOutsideWindow();
}

int RawFileStream::getCharOutsideWindow() {
  spend(1);
  const int c = peek();
  if (c != EOF) moveTo(position() + 1);
  return c;
}

/// As `std::istream::getline`, which fails on a line that is longer than the room for it, or on nothing.
char* RawFileStream::gets(char* line, int capacity) {
  if (capacity < 1) return nullptr;
  spend(capacity);
  int length = 0;
  bool extracted = false;
  bool overlong = false;
  for (int c = peek(); c != EOF; c = peek()) {
    // With a capacity of 4, "abc" and its newline fit, while "abcd" stops before the d and returns
    // null with "abc" in the buffer.
    if (c != '\n' && length == capacity - 1) {
      overlong = true;
      break;
    }
    ++offset;
    extracted = true;
    if (c == '\n') break;
    line[length++] = static_cast<char>(c);
  }
  line[length] = 0;
  unpaidFrom = position();
  return extracted && !overlong ? line : nullptr;
}

/// As `std::istream`'s `>>`; LibRaw asks for "%d" and "%f" only. What it reads is paid for at the next call.
int RawFileStream::scanf_one(const char* format, void* value) {
  spend(1);
  while (std::isspace(peek())) ++offset;
  std::string text;
  for (int c = peek(); c != EOF && !std::isspace(c) && text.size() < 64; c = peek()) {
    text += static_cast<char>(c);
    ++offset;
  }
  char* parsed = nullptr;
  errno = 0;
  if (std::strcmp(format, "%d") == 0) {
    const long number = std::strtol(text.c_str(), &parsed, 10);
    if (parsed == text.c_str() || errno != 0 || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
      return EOF;
    }
    *static_cast<int*>(value) = static_cast<int>(number);
  } else {
    const float number = std::strtof(text.c_str(), &parsed);
    if (parsed == text.c_str() || errno != 0) return EOF;
    *static_cast<float*>(value) = number;
  }
  // Gives back what the number didn't use: for "%d", "12,5" parses 2 of 4 characters, so the comma
  // is read next. The offset may fall below 0 if the window was refilled midway, which peek
  // handles.
  offset -= static_cast<std::int64_t>(text.size() - (parsed - text.c_str()));
  return 1;
}

}  // namespace tonvella
