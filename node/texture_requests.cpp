#include "texture_requests.h"

#include <deque>
#include <mutex>

#include "conversions.h"
#include "tonvella/core/files.h"
#include "tonvella/core/image_ops.h"
#include "tonvella/imageio/file_types.h"
#include "tonvella/imageio/image_loader.h"

namespace tonvella::node {
namespace {

/// A texture reaches JavaScript in one Buffer, of half floats: one that it can't be given isn't decoded.
constexpr std::int64_t largestTextureSamples = largestBufferBytes / sizeof(cv::float16_t);

/// A picture keeps its place until JavaScript has it, or those that are decoded would pile up behind a busy host.
constexpr int placeCount = 2;

struct Request {
  std::shared_ptr<const storage::BaseFSDirectory> folder;
  std::string name;
  bool halfSize;
  TextureAnswer answer;
  std::function<void()> cancelLoad{};  ///< once it is running
};

std::mutex textureRequestMutex;
std::deque<std::shared_ptr<Request>> waiting;  ///< newest first
std::weak_ptr<Request> pendingTextureRequest;  ///< the newest, until it is loaded
int placesTaken = 0;

/// With the mutex held. Only a raw file's load can be cancelled; the others are delivered all the same.
void cancelPending() {
  const std::shared_ptr<Request> request = std::exchange(pendingTextureRequest, {}).lock();
  if (!request) return;
  printLine("++++> Cancelling outstanding texture request");
  if (request->cancelLoad) return request->cancelLoad();
  if (getImageTypeForPath(request->name) != ImageFileFormat::raw) return;
  request->answer({}, nullptr);
  std::erase(waiting, request);
}

Image onTextureImageLoaded(const Image& image) {
  printLine("Loaded image ok.");
  if (image.mat.empty()) return {{}, image.format};  // a reader that gave up may have left a type behind
  if (isPictureDepth(image.mat.depth())) return {convertDepth(image.mat, CV_16F), image.format};
  printLine("Unsupported cv::Mat type can't be made into texture.");
  return {{}, image.format};
}

void startWaiting();

void freePlace(void* /*unused*/) {
  const std::lock_guard lock(textureRequestMutex);
  --placesTaken;
  startWaiting();
}

void finish(const std::shared_ptr<Request>& request, const Image& image) {
  const TexturePlace place(nullptr, freePlace);
  std::unique_lock lock(textureRequestMutex);
  if (pendingTextureRequest.lock() == request) pendingTextureRequest.reset();
  const TextureAnswer answer = std::move(request->answer);  // it may come to hold the place: not to die under the lock
  lock.unlock();
  answer(onTextureImageLoaded(image), place);
}

/// With the mutex held.
void startWaiting() {
  while (!waiting.empty() && placesTaken < placeCount) {
    const std::shared_ptr<Request> request = waiting.front();
    waiting.pop_front();
    try {
      // Where its links lead is looked at last: a request may have waited long for its place.
      const std::string path = pathToUtf8(request->folder->resolvePath(request->name));
      request->cancelLoad =
          loadImageAsync(path, request->halfSize, std::bind_front(finish, request), largestTextureSamples);
      ++placesTaken;
    } catch (...) {
      printLine("Error, unable to load image from", request->name, ": ", currentExceptionMessage());
      request->answer({}, nullptr);
    }
  }
}

}  // namespace

void requestTexture(std::shared_ptr<const storage::BaseFSDirectory> folder, const std::string& name, bool halfSize,
                    const TextureAnswer& answer) {
  const std::lock_guard lock(textureRequestMutex);
  cancelPending();
  pendingTextureRequest =
      waiting.emplace_front(std::make_shared<Request>(Request{std::move(folder), name, halfSize, answer}));
  startWaiting();
  printLine("About to return after starting async thread");
}

void abandonTextureRequests() {
  const std::lock_guard lock(textureRequestMutex);
  cancelPending();
  for (const auto& request : std::exchange(waiting, {})) request->answer({}, nullptr);
}

}  // namespace tonvella::node
