// vantImageDecodeQueue: image files decoded on worker threads ahead of their
// turn. A demo's pictures load one after another on the thread that owns the
// graphics device, and decoding them (inflating PNG rows, JPEG's transforms,
// the mip chain) is most of that time: with the next few files decoding
// meanwhile, the device's thread only reads and uploads.
//
// The caller submits file bytes under a key and later takes the result by the
// same key, waiting if it is not ready yet. Results are handed over exactly
// as vantDecodeImage gives them, its error text included, so a caller reports
// a failure as it would have without the queue. At most `Capacity()` files are
// held (queued, decoding or decoded and not taken), which bounds the memory
// the queue adds to that many files and their pictures.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/vantImage.h"

struct VANT_DECODED_IMAGE {
  bool decoded = false;
  vantImage image;
  VANT_IMAGE_INFO info;
  std::string error;  // vantImageLastError() of a failed decode
};

class vantImageDecodeQueue {
public:
  // `workers` threads (none: nothing is ever queued); they start with the
  // first submission.
  explicit vantImageDecodeQueue(int workers);
  // Waits for the decodes running and drops every result not taken.
  ~vantImageDecodeQueue();
  vantImageDecodeQueue(const vantImageDecodeQueue&) = delete;
  vantImageDecodeQueue& operator=(const vantImageDecodeQueue&) = delete;

  // Workers for this machine: one core less than it has (that one uploads),
  // none on one core, and at most 2. The uploading thread is then the slower
  // side: on a 16-core machine 40 pictures of 2048 x 2048 loaded in 3.2 s
  // with one worker, 2.2 s with two, 2.05 s with three and 1.9 s with four,
  // while each worker past two added 20 to 40 MiB to the peak (more pictures
  // held decoded, more heap left to each thread's allocator arena).
  static int WorkersForThisMachine();

  // Queues `bytes` for decoding as `request` asks under `key`. False, and
  // nothing queued, when the queue has no workers, is full or holds `key`.
  bool Submit(const std::string& key, std::vector<uint8_t> bytes, const VANT_IMAGE_REQUEST& request);
  // True when `key` is queued, decoding or decoded and not taken.
  bool Holds(const std::string& key) const;
  // Whether another submission fits.
  bool HasRoom() const;
  int Capacity() const { return capacity; }
  // Waits until `key` is decoded and moves its result out; false when `key`
  // is not held.
  bool Take(const std::string& key, VANT_DECODED_IMAGE* result);
  // Drops every result not taken and every submission not started; waits for
  // those decoding.
  void Clear();

private:
  struct Job {
    std::vector<uint8_t> bytes;
    VANT_IMAGE_REQUEST request;
    VANT_DECODED_IMAGE result;
    bool done = false;
    bool dropped = false;  // cleared while decoding: its result goes
  };
  void Work();

  const int workerCount;
  const int capacity;
  mutable std::mutex mutex;
  std::condition_variable queued;    // a job to decode, or stopping
  std::condition_variable finished;  // a job decoded
  std::deque<std::shared_ptr<Job>> waiting;
  std::map<std::string, std::shared_ptr<Job>> held;
  int running = 0;  // jobs being decoded, dropped ones included
  bool stopping = false;
  std::vector<std::thread> threads;
};
