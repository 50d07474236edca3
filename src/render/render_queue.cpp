/*
 * Passes render jobs by priority to one GLRenderer, whose GL context is made, used and destroyed
 * by tasks on the same queue.
 */
#include "tonvella/render/render_queue.h"

#include <climits>

#include "headless_context.h"
#include "tonvella/concurrent/shared_instance.h"

namespace tonvella {

using SharedQueue = concurrent::shared_instance<HeadlessRenderQueue>;

std::shared_ptr<HeadlessRenderQueue> HeadlessRenderQueue::instance() { return SharedQueue::get(); }

void HeadlessRenderQueue::resetInstance() { SharedQueue::reset(); }

RenderAccess HeadlessRenderQueue::access(int priority) {
  // The caller waits for its job, and the lambda's shared pointer keeps the queue alive meanwhile.
  return [queue = instance(), priority](const RenderJob& job) { queue->enqueue(job, priority).get(); };
}

HeadlessRenderQueue::HeadlessRenderQueue() {
  const auto setUp = [this] {
    eglContext = std::make_unique<HeadlessContext>();
    renderer = std::make_unique<GLRenderer>();
  };
  // Waiting here passes a failed set-up on to whoever constructs the queue.
  queue.submit(INT_MAX, setUp).get();
}

HeadlessRenderQueue::~HeadlessRenderQueue() {
  const auto tearDown = [this] {
    // The renderer goes first, as deleting its GL objects needs the context.
    renderer.reset();
    eglContext.reset();
  };
  queue.drain();
  queue.push({0, tearDown});
  queue.drain();
}

std::future<void> HeadlessRenderQueue::enqueue(RenderJob job, int priority) {
  return queue.submit(priority, [this, job = std::move(job)] { job(*renderer); });
}

}  // namespace tonvella
