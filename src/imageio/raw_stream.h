#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <libraw/libraw_datastream.h>

namespace tonvella {

/// LibRaw's way into a raw file: buffered, and spending from a budget that the file's size sets. LibRaw's parsers may
/// loop on what a damaged file declares, asking for the same few bytes billions of times, and don't look at their
/// cancel flag while they do.
///
/// While the file is being opened, a stream whose budget is spent, or whose loader is cancelled, throws: LibRaw then
/// fails with an IO error. Later it never throws, since LibRaw reads inside OpenMP regions then, where an exception
/// ends the process: a spent budget calls `onSpent`, once, which is to cancel LibRaw. LibRaw calls it from one thread
/// at a time, but maybe not from the same one.
class RawFileStream final : public LibRaw_abstract_datastream {
 public:
  /// How much a file may be read: 16 times over, and a mebibyte. LibRaw reads a real raw file 1.0 to 1.4 times, its
  /// previews with it. A file whose tiles or rows share their bytes, to declare a picture that they can't hold, has
  /// them read over and over, and is stopped here before it takes the picture's memory.
  static constexpr std::uint64_t budgetPerFileByte = 16;
  static constexpr std::uint64_t budgetForAnyFile = 1 << 20;
  static constexpr std::uint64_t costOfASeek = 64;

  RawFileStream(const std::filesystem::path& path, const std::atomic<bool>& cancelled, std::function<void()> onSpent);

  /// From now on the stream doesn't throw.
  void opened() { opening = false; }
  bool spent() const { return budget < 0; }

  /// For LibRaw's decoders that read inside OpenMP regions, and throw there when a read comes up empty, which ends the
  /// process: the file goes on past its end in bytes of all ones, on which no bit reader dwells, and never says that it
  /// has ended; a read of nothing gives one byte, the one that is already in the reader's buffer. LibRaw's decoder of
  /// Fujifilm's files does that once at the end of each block, which is harmless if nothing more is read.
  void goOnPastTheEnd(bool endless) { this->endless = endless; }
  /// Whether such a decoder has read past the end of the file.
  bool readPastTheEnd() const { return wentPastTheEnd; }

  int valid() override { return file.is_open() ? 1 : 0; }
  int read(void* data, size_t size, size_t count) override;
  int seek(INT64 offset, int whence) override;
  INT64 tell() override { return position(); }
  INT64 size() override { return fileSize; }
  int get_char() override;
  char* gets(char* line, int capacity) override;
  int scanf_one(const char* format, void* value) override;
  int eof() override { return !endless && position() >= fileSize ? 1 : 0; }
  void* make_jas_stream() override { return nullptr; }  // Debian's LibRaw decodes no JPEG 2000

 private:
  static constexpr std::int64_t windowCapacity = 64 << 10;
  static constexpr std::int64_t directReadSize = 8 << 10;  ///< and more, which go round the window

  std::int64_t position() const { return windowStart + offset; }
  void moveTo(std::int64_t to);
  void spend(std::uint64_t cost);
  /// Moves the window to the position. False at the end of the file.
  bool fill();
  std::int64_t readAt(std::int64_t at, char* to, std::int64_t count);
  int peek();
  int getCharOutsideWindow();

  std::filebuf file;
  std::int64_t fileSize = 0;
  std::int64_t fileOffset = -1;  ///< where the next read of the file begins, if known
  std::vector<char> window;
  std::int64_t windowSize = 0;
  std::int64_t windowStart = 0;  ///< the file's offset of `window[0]`
  std::int64_t offset = 0;       ///< of the position from `windowStart`; anywhere, not only in the window
  std::int64_t unpaidFrom = 0;   ///< `get_char` reads on from here without paying

  const std::atomic<bool>& cancelled;
  const std::function<void()> onSpent;
  std::int64_t budget = 0;  ///< what is left; spent below 0
  bool opening = true;
  bool endless = false;
  bool wentPastTheEnd = false;
};

}  // namespace tonvella
