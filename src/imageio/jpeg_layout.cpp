#include "jpeg_layout.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>

#include "tonvella/core/image.h"

namespace tonvella {
namespace {

constexpr int startOfScan = 0xDA, endOfImage = 0xD9;

bool isRestart(int marker) { return marker >= 0xD0 && marker <= 0xD7; }

bool startsFrame(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool hasLength(int marker) { return marker >= 0xC0 && marker != 0xFF && (marker < 0xD0 || marker > endOfImage); }

/// The bytes of a scan from `at`, just after its header, up to the marker that ends it, at which `at` is left. Restart
/// markers and the fill before a marker stand for nothing.
std::uint64_t entropyCodedBytes(std::string_view jpeg, std::size_t& at) {
  std::uint64_t count = 0;
  while (true) {
    const std::size_t mark = std::min(jpeg.find('\xFF', at), jpeg.size());
    count += mark - at;
    const int next = mark + 1 < jpeg.size() ? static_cast<std::uint8_t>(jpeg[mark + 1]) : endOfImage;
    if (next != 0 && next != 0xFF && !isRestart(next)) {
      at = mark;
      return count;
    }
    count += next == 0 ? 1 : 0;
    at = mark + (next == 0xFF ? 1 : 2);
  }
}

/// Only the first frame counts: libjpeg refuses a second.
void readFrame(JPEGLayout& layout, int marker, const auto& byteAt, const auto& wordAt, std::size_t at) {
  layout.frame = {wordAt(at + 6), wordAt(at + 4)};
  layout.arithmetic = marker >= 0xC9;
  layout.progressive = (marker & 3) == 2;
  for (int c = 0; c < byteAt(at + 8); ++c) {
    const int sampling = byteAt(at + 10 + 3 * c);
    layout.components.push_back({sampling >> 4, sampling & 15});
    layout.numbers.push_back(byteAt(at + 9 + 3 * c));
  }
  layout.scans.assign(layout.components.size(), 0);
}

/// The frame's components that the scan whose marker is at `at` codes, matched as libjpeg matches them: the one at
/// each place of the scan is the first of the frame's first four, from that place on, that has its number. So a frame
/// may number its components alike (1, 2, 3, 1 or 1, 1, 1), as some writers do. libjpeg refuses a scan with a
/// component that none matches, or that the scan has named already: none, then.
std::vector<std::size_t> componentsOfScan(const std::vector<int>& numbers, const auto& byteAt, std::size_t at) {
  constexpr std::size_t mostInAScan = 4;
  const std::size_t matchable = std::min(numbers.size(), mostInAScan);
  std::vector<std::size_t> matched;
  for (std::size_t place = 0; place < static_cast<std::size_t>(byteAt(at + 3)); ++place) {
    std::size_t c = place;
    while (c < matchable && numbers[c] != byteAt(at + 4 + 2 * place)) ++c;
    if (c >= matchable || std::ranges::find(matched, c) != matched.end()) return {};
    matched.push_back(c);
  }
  return matched;
}

/// Of each of the frame's components, the lowest bit of each coefficient that the progression has coded so far, if
/// any, as libjpeg follows it.
class Progression {
 public:
  explicit Progression(std::size_t components) : lowest(components) {
    for (auto& coefficients : lowest) coefficients.fill(none);
  }

  /// Of a progressive scan whose marker is at `at`. False if it doesn't go on from the bits coded so far: a first
  /// scan of a coefficient must start from nothing, and each later one from the lowest bit coded.
  bool add(std::span<const std::size_t> components, const auto& byteAt, std::size_t at) {
    const std::size_t selection = at + 4 + 2 * static_cast<std::size_t>(byteAt(at + 3));
    const int first = byteAt(selection), last = std::min(byteAt(selection + 1), 63);
    const int high = byteAt(selection + 2) >> 4, low = byteAt(selection + 2) & 15;
    bool consistent = true;
    for (const std::size_t c : components) {
      for (int k = first; k <= last; ++k) {
        consistent = consistent && high == std::max(lowest[c][k], 0);
        lowest[c][k] = low;
      }
    }
    return consistent;
  }

 private:
  static constexpr int none = -1;
  std::vector<std::array<int, 64>> lowest;  ///< `none` until a scan codes the coefficient
};

std::uint64_t roundedUp(std::uint64_t count, int multiple) { return (count + multiple - 1) / multiple * multiple; }

}  // namespace

double JPEGLayout::pixelsPerByte() const {
  int largest = 0, blocksPerMCU = 0;  // in units of the least sampling
  for (const auto& [horizontal, vertical] : components) {
    largest = std::max(largest, horizontal * vertical);
    blocksPerMCU += horizontal * vertical;
  }
  constexpr double pixelsPerBlockBit = 64.0 * 8;
  return !arithmetic && blocksPerMCU > 0 ? pixelsPerBlockBit * largest / blocksPerMCU : double{maxPixelsPerFileByte};
}

std::uint64_t JPEGLayout::blockBytes(std::size_t component) const {
  // libjpeg refuses a sampling factor outside 1 to 4 before it keeps anything.
  const auto factor = [](int value) { return std::clamp(value, 1, 4); };
  int mostAcross = 1, mostDown = 1;
  for (const auto& [horizontal, vertical] : components) {
    mostAcross = std::max(mostAcross, factor(horizontal));
    mostDown = std::max(mostDown, factor(vertical));
  }
  const auto blocks = [](std::int64_t side, int sampling, int most) {
    return roundedUp((static_cast<std::uint64_t>(side) * sampling + 8 * most - 1) / (8 * most), sampling);
  };
  constexpr std::uint64_t bytesPerBlock = 64 * 2;
  const auto [horizontal, vertical] = components[component];
  return blocks(frame.width, factor(horizontal), mostAcross) * blocks(frame.height, factor(vertical), mostDown) *
         bytesPerBlock;
}

std::uint64_t JPEGLayout::blockBytes() const {
  std::uint64_t bytes = 0;
  for (std::size_t c = 0; c < components.size(); ++c) bytes += blockBytes(c);
  return bytes;
}

std::uint64_t JPEGLayout::coefficientBytes() const {
  return !progressive && firstScanComponents >= std::ssize(components) ? 0 : blockBytes();
}

std::uint64_t JPEGLayout::passedBytes() const {
  std::uint64_t bytes = 0;
  for (std::size_t c = 0; c < components.size(); ++c) bytes += blockBytes(c) * scans[c];
  return bytes;
}

/// libjpeg takes a sequential scan for one of all 64 coefficients, whatever it says, and follows no progression in it.
void readScan(JPEGLayout& layout, Progression& progression, const auto& byteAt, std::size_t at) {
  const std::vector<std::size_t> components = componentsOfScan(layout.numbers, byteAt, at);
  for (const std::size_t c : components) ++layout.scans[c];
  if (layout.progressive && !progression.add(components, byteAt, at)) layout.codesBitsAgain = true;
}

JPEGLayout layoutOfJPEG(std::string_view jpeg) {
  const auto byteAt = [&](std::size_t at) { return at < jpeg.size() ? static_cast<std::uint8_t>(jpeg[at]) : 0; };
  const auto wordAt = [&](std::size_t at) { return byteAt(at) << 8 | byteAt(at + 1); };
  JPEGLayout layout;
  bool scanned = false;
  std::optional<Progression> progression;
  for (std::size_t at = 0; (at = jpeg.find('\xFF', at)) != std::string_view::npos;) {
    const int marker = byteAt(++at);
    if (marker == endOfImage) {
      layout.ended = true;
      return layout;
    }
    if (startsFrame(marker) && layout.frame.empty()) {
      readFrame(layout, marker, byteAt, wordAt, at);
      progression.emplace(layout.components.size());
    }
    if (marker == startOfScan && !std::exchange(scanned, true)) layout.firstScanComponents = byteAt(at + 3);
    if (marker == startOfScan && progression) readScan(layout, *progression, byteAt, at);
    if (hasLength(marker)) at += 1 + wordAt(at + 1);
    if (marker == startOfScan && at < jpeg.size()) layout.scanBytes += entropyCodedBytes(jpeg, at);
  }
  return layout;
}

/// libjpeg keeps 128 bytes for each block of a picture in several scans. Huffman coding spends at least one bit on each
/// block (see `pixelsPerByte`), which so many bytes of scans justify. The arithmetic coder can code a blank block in
/// far less, so that beyond a photograph's coefficients it is held to the same before it takes that memory: a
/// photograph spends many bits on each block.
constexpr std::uint64_t coefficientBytesPerScanByte = 128 * 8;
constexpr double bytesPerCoefficient = 2;

void checkCoefficients(const JPEGLayout& layout, const std::string& what) {
  if (layout.codesBitsAgain) throw std::runtime_error("The " + what + " codes bits of its coefficients again");
  const std::uint64_t kept = layout.coefficientBytes();
  if (isJustifiedWork(static_cast<double>(kept), bytesPerCoefficient,
                      static_cast<double>(layout.scanBytes) * coefficientBytesPerScanByte)) {
    return;
  }
  throw std::runtime_error("The " + what + " keeps " + std::to_string(kept) +
                           " bytes of coefficients for its scans, more than its " + std::to_string(layout.scanBytes) +
                           " bytes of scans justify");
}

/// libjpeg passes over a component's blocks for each scan that codes it, however few bytes the scan has: a scan of an
/// EOB run or two costs a pass. Beyond a photograph's passes, a progression may pass over each coefficient as often
/// as a photograph's passes over its samples, on the whole.
void checkPasses(std::uint64_t passedBytes, std::uint64_t blockBytes, const std::string& what) {
  if (isJustifiedWork(static_cast<double>(passedBytes), bytesPerCoefficient * photographPasses,
                      static_cast<double>(blockBytes) * photographPasses)) {
    return;
  }
  throw std::runtime_error("The " + what + "'s scans pass over " + std::to_string(passedBytes) +
                           " bytes of coefficients, more than " + std::to_string(photographPasses) + " times its " +
                           std::to_string(blockBytes));
}

void checkScans(const JPEGLayout& layout, const std::string& what) {
  checkCoefficients(layout, what);
  checkPasses(layout.passedBytes(), layout.blockBytes(), what);
}

}  // namespace tonvella
