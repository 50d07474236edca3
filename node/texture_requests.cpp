#include "texture_requests.h"

#include <cstdint>
#include <mutex>

#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/image_loader.h"

namespace tonvella::node {
namespace {

std::mutex textureRequestMutex;
std::function<void()> pendingTextureRequest;  ///< cancels it
std::uint64_t latestRequest = 0;

/// With the mutex held.
void cancelPending() {
  if (!pendingTextureRequest) return;
  printLine("++++> Cancelling outstanding texture request");
  std::exchange(pendingTextureRequest, nullptr)();
}

Image onTextureImageLoaded(std::uint64_t request, const Image& image) {
  printLine("Loaded image ok.");
  {
    // A request that was cancelled ends after its successor began, which must stay cancellable.
    const std::lock_guard lock(textureRequestMutex);
    if (request == latestRequest) pendingTextureRequest = nullptr;
  }
  if (image.mat.empty()) return {{}, image.format};  // a reader that gave up may have left a type behind
  if (isPictureDepth(image.mat.depth())) return {convertDepth(image.mat, CV_16F), image.format};
  printLine("Unsupported cv::Mat type can't be made into texture.");
  return {{}, image.format};
}

}  // namespace

void requestTexture(const std::string& path, bool halfSize, const std::function<void(Image)>& answer) {
  const std::lock_guard lock(textureRequestMutex);
  cancelPending();
  pendingTextureRequest = loadImageAsync(path, halfSize, [request = ++latestRequest, answer](const Image& image) {
    answer(onTextureImageLoaded(request, image));
  });
  printLine("About to return after starting async thread");
}

void cancelTextureRequest() {
  const std::lock_guard lock(textureRequestMutex);
  cancelPending();
}

}  // namespace tonvella::node
