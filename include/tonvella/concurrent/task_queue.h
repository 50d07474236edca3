#pragma once

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "tonvella/concurrent/semaphore.h"

namespace concurrent {

/// Hands out values highest priority first, and in order of arrival among equals. Not synchronised.
template <class Priority, class Value>
class unsafe_priority_queue {
 public:
  using value_type = std::pair<const Priority, Value>;

  void push(value_type entry) { entries.insert(std::move(entry)); }
  Value pop() { return std::move(entries.extract(entries.begin()).mapped()); }
  std::size_t size() const { return entries.size(); }
  bool empty() const { return entries.empty(); }

 private:
  std::multimap<Priority, Value, std::greater<Priority>> entries;
};

/// A queue of tasks that any thread may use. A task is pending until a worker takes it.
template <class T>
class task_queue {
 public:
  virtual ~task_queue() = default;

  /// The task must not throw.
  virtual void push(T task) = 0;
  /// Drops the pending tasks.
  virtual void clear() = 0;
  /// Blocks until no task is pending. The last ones may still be running.
  virtual void wait() = 0;
  virtual std::size_t size() const = 0;
  virtual bool empty() const = 0;
};

template <class Queue>
class task_queue_base : public task_queue<typename Queue::value_type> {
 public:
  void clear() override {
    Queue dropped;  // destroyed after the lock is gone, as what a task holds may use this queue
    const std::lock_guard lock(mutex);
    std::swap(dropped, queue);
    emptied.notify_all();
  }

  void wait() override {
    std::unique_lock lock(mutex);
    emptied.wait(lock, [this] { return queue.empty(); });
  }

  std::size_t size() const override {
    const std::lock_guard lock(mutex);
    return queue.size();
  }

  bool empty() const override { return size() == 0; }

 protected:
  Queue queue;
  mutable std::mutex mutex;
  std::condition_variable work;
  std::condition_variable emptied;
};

/// Runs its tasks on a fixed number of threads. Lock order: the queue's mutex, then the semaphore's.
template <class Queue, class Thread = std::thread, class Semaphore = semaphore>
class n_threaded_task_queue : public task_queue_base<Queue> {
 public:
  explicit n_threaded_task_queue(unsigned threadCount) : threadCount(threadCount), idleWorkers(threadCount) {
    try {
      workers.reserve(threadCount);
      while (workers.size() < threadCount) workers.emplace_back([this] { runWorker(); });
    } catch (...) {
      joinWorkers();
      throw;
    }
  }

  /// Runs every task that was queued. Not to be called from a task.
  ~n_threaded_task_queue() override {
    drain();
    joinWorkers();
  }

  void push(typename Queue::value_type task) override {
    const std::lock_guard lock(this->mutex);
    this->queue.push(std::move(task));
    this->work.notify_one();
  }

  /// Blocks until no task is pending or running, those that running tasks push included. Not to be called from a task.
  void drain() {
    for (;;) {
      std::unique_lock lock(this->mutex);
      this->emptied.wait(lock, [this] { return this->queue.empty(); });
      const bool allIdle = idleWorkers.try_acquire(threadCount);
      lock.unlock();  // a running task needs the mutex to push
      if (!allIdle) idleWorkers.acquire(threadCount);
      idleWorkers.release(threadCount);
      if (allIdle) return;
    }
  }

 private:
  void runWorker() {
    while (auto task = takeTask()) {
      task();
      task = nullptr;  // a drain promises that what the task held is released too
      idleWorkers.release();
    }
  }

  /// An empty function once the queue stops.
  std::function<void()> takeTask() {
    std::unique_lock lock(this->mutex);
    for (;;) {
      this->work.wait(lock, [this] { return stop || !this->queue.empty(); });
      if (stop) return {};
      auto task = this->queue.pop();
      if (task) idleWorkers.acquire();
      if (this->queue.empty()) this->emptied.notify_all();
      if (task) return task;
    }
  }

  void joinWorkers() {
    {
      const std::lock_guard lock(this->mutex);
      stop = true;
    }
    this->work.notify_all();
    for (Thread& worker : workers) worker.join();
  }

  const unsigned threadCount;
  Semaphore idleWorkers;
  bool stop = false;
  std::vector<Thread> workers;
};

template <class Base>
class priority_task_queue_extension : public Base {
 public:
  using Base::Base;

  /// The future carries the callable's result or exception, or a broken promise if `clear` drops it.
  template <class Callable>
  auto submit(int priority, Callable callable) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Callable>()>>(std::move(callable));
    auto future = task->get_future();
    this->push({priority, [task = std::move(task)] { (*task)(); }});
    return future;
  }
};

using priority_task_queue =
    priority_task_queue_extension<n_threaded_task_queue<unsafe_priority_queue<int, std::function<void()>>>>;

}  // namespace concurrent
