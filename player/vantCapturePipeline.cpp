/*
 * Frame buffers circulate between the submitting thread and the workers: Acquire takes one from
 * the spare list, Submit queues it, Work writes it and puts it back. One mutex guards both lists,
 * the outstanding count and the error text, and one condition variable announces their changes.
 * Finish waits for the queue to drain or a write to fail, then joins the workers through Stop.
 */
#include "player/vantCapturePipeline.h"

vantCapturePipeline::vantCapturePipeline(int workers, int buffers, Writer writer) : write(std::move(writer)) {
  if (workers < 1) workers = 1;
  if (buffers < workers) buffers = workers;
  for (int i = 0; i < buffers; ++i) spare.emplace_back(new vantCaptureFrame());
  for (int i = 0; i < workers; ++i) threads.emplace_back([this] { Work(); });
}

vantCapturePipeline::~vantCapturePipeline() { Stop(); }

void vantCapturePipeline::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock);
    stopping = true;
    queue.clear();
  }
  changed.notify_all();
  // A second call, as when the destructor follows Finish, finds no threads left to join.
  for (std::thread& t : threads) t.join();
  threads.clear();
}

std::unique_ptr<vantCaptureFrame> vantCapturePipeline::Acquire() {
  std::unique_lock<std::mutex> hold(lock);
  changed.wait(hold, [this] { return failed.load() || !spare.empty(); });
  if (failed.load()) return nullptr;
  std::unique_ptr<vantCaptureFrame> frame = std::move(spare.back());
  spare.pop_back();
  return frame;
}

void vantCapturePipeline::Submit(std::unique_ptr<vantCaptureFrame> frame) {
  {
    std::lock_guard<std::mutex> hold(lock);
    queue.push_back(std::move(frame));
    ++outstanding;
  }
  changed.notify_all();
}

bool vantCapturePipeline::Finish() {
  {
    std::unique_lock<std::mutex> hold(lock);
    // An empty queue is not enough: a frame being written has left it but still counts as
    // outstanding.
    changed.wait(hold, [this] { return failed.load() || (queue.empty() && outstanding == 0); });
  }
  Stop();
  return !failed.load();
}

std::string vantCapturePipeline::Error() {
  std::lock_guard<std::mutex> hold(lock);
  return error;
}

void vantCapturePipeline::Work() {
  for (;;) {
    std::unique_ptr<vantCaptureFrame> frame;
    {
      std::unique_lock<std::mutex> hold(lock);
      changed.wait(hold, [this] { return stopping || !queue.empty(); });
      if (queue.empty() || failed.load()) return;
      frame = std::move(queue.front());
      queue.pop_front();
    }
    std::string reason;
    // Written outside the lock, so that workers run in parallel and Submit is not held up.
    const bool ok = write(*frame, reason);
    {
      std::lock_guard<std::mutex> hold(lock);
      // Only the first failure's reason is kept.
      if (!ok && !failed.load()) {
        error = reason;
        failed.store(true);
      }
      if (ok) written.fetch_add(1);
      spare.push_back(std::move(frame));
      --outstanding;
    }
    changed.notify_all();
  }
}
