// The workers behind a capture: the main thread renders and reads back frames,
// worker threads write them (PNG compression, video encoding), so that capture
// runs at the rendering rate. A fixed pool of frame buffers bounds the memory:
// when the writers fall behind, Acquire waits for a buffer to come back instead
// of queueing without limit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One captured frame: its index in the whole capture, its RGBA pixels (rows top
// first) and the music of its span (stereo 16-bit).
struct vantCaptureFrame {
  int64_t index = 0;
  std::vector<uint8_t> rgba;
  std::vector<int16_t> audio;
};

class vantCapturePipeline {
public:
  // Writes one frame; false with the reason in `error` stops the capture.
  using Writer = std::function<bool(vantCaptureFrame& frame, std::string& error)>;

  // `workers` threads call `write`; with one worker, frames are written in the
  // order they were submitted. `buffers` frames exist at most.
  vantCapturePipeline(int workers, int buffers, Writer write);
  // Stops the workers (frames still queued are dropped).
  ~vantCapturePipeline();
  vantCapturePipeline(const vantCapturePipeline&) = delete;
  vantCapturePipeline& operator=(const vantCapturePipeline&) = delete;

  // A free frame, waiting while every buffer is in use; null once a write failed.
  // A frame dropped instead of submitted is gone from the pool.
  std::unique_ptr<vantCaptureFrame> Acquire();
  // Queues a filled frame for the workers.
  void Submit(std::unique_ptr<vantCaptureFrame> frame);
  // Waits until every submitted frame is written and stops the workers. False
  // when a write failed; Error() then tells why.
  bool Finish();

  bool Failed() const { return failed.load(); }
  std::string Error();
  // Frames written so far.
  int64_t Written() const { return written.load(); }

private:
  void Work();
  void Stop();

  Writer write;
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::unique_ptr<vantCaptureFrame>> queue;
  std::vector<std::unique_ptr<vantCaptureFrame>> spare;
  int outstanding = 0;  // frames submitted and not yet written
  bool stopping = false;
  std::atomic<bool> failed{false};
  std::atomic<int64_t> written{0};
  std::string error;
  std::vector<std::thread> threads;
};
