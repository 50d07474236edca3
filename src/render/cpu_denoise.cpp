/*
 * Denoises an image on all cores by cutting it into blocks that worker threads take from a shared
 * counter. Each worker loads a block with a margin around it, filters it row by row with
 * denoise::filterRow, and writes the block into its own place in the shared result. Margins are
 * only read, so workers need no lock.
 */
#include "tonvella/render/cpu_denoise.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <vector>

#include "denoise_row.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/render/gl_resources.h"

namespace tonvella {
namespace {

using denoise::margin;

/// Small enough for a core's own cache.
const cv::Size blockSize(16 * denoise::maxLanes, 64);

/// Filters one block after another, through the same buffers.
class BlockFilter {
 public:
  // Only a reference to the source is kept, so the image must outlive the filter.
  BlockFilter(const cv::Mat& source, double threshold) : source(source), threshold(static_cast<float>(threshold)) {}

  void filter(const cv::Rect& block, const cv::Mat& result) {
    // filterRow works in whole vectors, so a width of 100 is filtered as 112. The extra columns
    // are dropped when the block is stored.
    const int length = static_cast<int>(cv::alignSize(block.width, denoise::maxLanes));
    load({block.x - margin, block.y - margin, length + 2 * margin, block.height + 2 * margin});
    for (cv::Mat& plane : filtered) plane.create(block.height, length, CV_32F);
    for (int y = 0; y < block.height; ++y) {
      const auto from = [&](int c) { return planes[c].ptr<float>(margin + y, margin); };
      const auto to = [&](int c) { return filtered[c].ptr<float>(y); };
      // The stride counts floats, not bytes. It can be the column count because cv::split
      // allocates these planes without gaps between rows.
      denoise::filterRow({from(0), from(1), from(2)}, planes[0].cols, length, threshold, {to(0), to(1), to(2)});
    }
    cv::merge(filtered, merged);
    // The target already has the right size and type, so convertTo writes straight into the shared
    // image instead of allocating.
    merged.colRange(0, block.width).convertTo(result(block), CV_16F);
  }

 private:
  /// As a texture would give the samples: its edges go on for ever.
  void load(const cv::Rect& area) {
    const cv::Rect inside = area & cv::Rect({}, source.size());
    source(inside).convertTo(floats, CV_32F, 1 / fullScale(source.depth()));
    // Only what lies outside the image is made up. A block at x = 0 starts its area at −14, so 14
    // columns on the left repeat the edge.
    cv::copyMakeBorder(floats, padded, inside.y - area.y, area.br().y - inside.br().y, inside.x - area.x,
                       area.br().x - inside.br().x, cv::BORDER_REPLICATE);
    cv::split(padded, planes);
  }

  const cv::Mat& source;
  const float threshold;
  cv::Mat floats, padded, merged;
  std::vector<cv::Mat> planes;
  std::array<cv::Mat, 3> filtered;
};

}  // namespace

cv::Mat denoiseOnCPU(const cv::Mat& source, double threshold) {
  TONVELLA_EXPECT(source.channels() >= 3);
  const cv::Mat samples = textureSamples(source);
  const std::vector<cv::Rect> blocks = cutIntoTiles(samples.size(), blockSize);
  cv::Mat result(samples.size(), CV_16FC3);

  // Each increment hands out an index once, so no block is done twice, and a worker that is
  // finished early takes more.
  std::atomic<std::size_t> next = 0;
  const auto work = [&] {
    // One filter for each worker, since its buffers are overwritten with every block.
    BlockFilter filter(samples, threshold);
    for (std::size_t i = next++; i < blocks.size(); i = next++) filter.filter(blocks[i], result);
  };
  // OpenCV's own parallel loop would run on one core whenever another thread, a decoder say, is in one.
  std::vector<std::future<void>> workers(std::clamp<std::size_t>(cv::getNumberOfCPUs(), 1, blocks.size()));
  // The async policy starts a thread at once. The default could put the work off until get() and
  // run it on this thread.
  for (std::future<void>& worker : workers) worker = std::async(std::launch::async, work);
  // Waits for all blocks before the result is returned, and rethrows a worker's exception here.
  for (std::future<void>& worker : workers) worker.get();
  return result;
}

}  // namespace tonvella
