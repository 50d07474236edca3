#include "jpeg_layout.h"

#include <algorithm>
#include <array>
#include <map>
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
  }
}

/// Of each component, by its number: how many scans code it, and the lowest bit of each coefficient that they have
/// coded so far, if any.
class CodedBits {
 public:
  /// Of the scan whose marker is at `at`. False if it codes a bit again.
  bool add(bool progressive, const auto& byteAt, std::size_t at) {
    const int components = byteAt(at + 3);
    const std::size_t selection = at + 4 + 2 * static_cast<std::size_t>(components);
    // libjpeg takes a sequential scan for one of all 64 coefficients, whatever it says.
    const int first = progressive ? byteAt(selection) : 0,
              last = progressive ? std::min(byteAt(selection + 1), 63) : 63;
    const int high = progressive ? byteAt(selection + 2) >> 4 : 0, low = progressive ? byteAt(selection + 2) & 15 : 0;
    bool again = false;
    for (int c = 0; c < components; ++c) {
      const auto [entry, added] = coded.try_emplace(byteAt(at + 4 + 2 * c));
      Component& component = entry->second;
      if (added) component.lowest.fill(none);
      mostScans = std::max(mostScans, ++component.scans);
      for (int k = first; k <= last; ++k) {
        again = again || (high == 0 ? component.lowest[k] != none : component.lowest[k] != high);
        component.lowest[k] = low;
      }
    }
    return !again;
  }

  int mostScans = 0;

 private:
  static constexpr int none = -1;
  struct Component {
    int scans = 0;
    std::array<int, 64> lowest;  ///< `none` until a scan codes the coefficient
  };
  std::map<int, Component> coded;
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

std::uint64_t JPEGLayout::coefficientBytes() const {
  if (!progressive && firstScanComponents >= std::ssize(components)) return 0;
  // libjpeg refuses a sampling factor outside 1 to 4 before it keeps anything.
  const auto factor = [](int value) { return std::clamp(value, 1, 4); };
  int mostAcross = 1, mostDown = 1;
  for (const auto& [horizontal, vertical] : components) {
    mostAcross = std::max(mostAcross, factor(horizontal));
    mostDown = std::max(mostDown, factor(vertical));
  }
  constexpr std::uint64_t bytesPerBlock = 64 * 2;
  std::uint64_t bytes = 0;
  for (const auto& [horizontal, vertical] : components) {
    const auto blocks = [](std::int64_t side, int sampling, int most) {
      return roundedUp((static_cast<std::uint64_t>(side) * sampling + 8 * most - 1) / (8 * most), sampling);
    };
    bytes += blocks(frame.width, factor(horizontal), mostAcross) * blocks(frame.height, factor(vertical), mostDown) *
             bytesPerBlock;
  }
  return bytes;
}

JPEGLayout layoutOfJPEG(std::string_view jpeg) {
  const auto byteAt = [&](std::size_t at) { return at < jpeg.size() ? static_cast<std::uint8_t>(jpeg[at]) : 0; };
  const auto wordAt = [&](std::size_t at) { return byteAt(at) << 8 | byteAt(at + 1); };
  JPEGLayout layout;
  bool scanned = false;
  CodedBits coded;
  for (std::size_t at = 0; (at = jpeg.find('\xFF', at)) != std::string_view::npos;) {
    const int marker = byteAt(++at);
    if (marker == endOfImage) {
      layout.ended = true;
      return layout;
    }
    if (startsFrame(marker) && layout.frame.empty()) readFrame(layout, marker, byteAt, wordAt, at);
    if (marker == startOfScan && !std::exchange(scanned, true)) layout.firstScanComponents = byteAt(at + 3);
    if (marker == startOfScan && !coded.add(layout.progressive, byteAt, at)) layout.codesBitsAgain = true;
    layout.mostScansOfAComponent = coded.mostScans;
    if (hasLength(marker)) at += 1 + wordAt(at + 1);
    if (marker == startOfScan && at < jpeg.size()) layout.scanBytes += entropyCodedBytes(jpeg, at);
  }
  return layout;
}

/// libjpeg keeps 128 bytes for each block of a picture in several scans. Huffman coding spends at least one bit on each
/// block (see `pixelsPerByte`), which so many bytes of scans justify. The arithmetic coder can code a blank block in
/// far less, but a photograph spends many bits on each, so it is held to the same before it takes that memory.
constexpr std::uint64_t coefficientBytesPerScanByte = 128 * 8;

/// libjpeg passes over all of a component's blocks for each scan that codes it. A progression may send each of its 64
/// coefficients in a scan of its own; libjpeg's own sends a component in six at most.
constexpr int maxScansOfAComponent = 64;

void checkScans(const JPEGLayout& layout, const std::string& what) {
  if (layout.codesBitsAgain) throw std::runtime_error("The " + what + " codes bits of its coefficients again");
  if (layout.mostScansOfAComponent > maxScansOfAComponent) {
    throw std::runtime_error("The " + what + " codes a component in " + std::to_string(layout.mostScansOfAComponent) +
                             " scans, more than " + std::to_string(maxScansOfAComponent));
  }
  const std::uint64_t needed = layout.coefficientBytes();
  if (needed <= layout.scanBytes * coefficientBytesPerScanByte) return;
  throw std::runtime_error("The " + what + " keeps " + std::to_string(needed) +
                           " bytes of coefficients for its scans, more than its " + std::to_string(layout.scanBytes) +
                           " bytes of scans justify");
}

}  // namespace tonvella
