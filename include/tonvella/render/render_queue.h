#pragma once

#include <functional>
#include <future>
#include <memory>

#include "tonvella/concurrent/task_queue.h"
#include "tonvella/render/gl_renderer.h"

namespace tonvella {

class HeadlessContext;

/// Runs on the render thread. It must not keep the renderer, nor wait for another job.
using RenderJob = std::function<void(GLRenderer&)>;

class BaseRenderQueue {
 public:
  /// Higher priorities run first, equal ones in order. The future carries what the job throws.
  virtual std::future<void> enqueue(RenderJob job, int priority) = 0;

 protected:
  ~BaseRenderQueue() = default;
};

/// The owner of the GPU: one thread with a windowless OpenGL ES 3 context, the only one that ever calls GL.
class HeadlessRenderQueue final : public BaseRenderQueue {
 public:
  /// The process-wide queue. Throws `std::runtime_error` where no context can be had; the next call tries again.
  static std::shared_ptr<HeadlessRenderQueue> instance();
  /// Lets go of the process-wide queue, which finishes its jobs and ends with its last holder.
  static void resetInstance();

  HeadlessRenderQueue();
  ~HeadlessRenderQueue();

  std::future<void> enqueue(RenderJob job, int priority) override;

 private:
  // Made, used and destroyed on the render thread.
  std::unique_ptr<HeadlessContext> eglContext;
  std::unique_ptr<GLRenderer> renderer;

  concurrent::priority_task_queue queue{1};
};

}  // namespace tonvella
