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

/// Has a job run on the render thread, and waits for it. What the job throws comes out of this.
using RenderAccess = std::function<void(const RenderJob&)>;

namespace render_priority {

/// Nobody is watching it, and it comes a tile at a time, so that all else gets in between.
inline constexpr int exporting = -1;
inline constexpr int edit = 0;
/// Somebody is looking at the place where a thumbnail is missing.
inline constexpr int thumbnail = 1;

}  // namespace render_priority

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

  /// To the process-wide queue, which lives at least as long as the result. Throws as `instance` does.
  static RenderAccess access(int priority);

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
