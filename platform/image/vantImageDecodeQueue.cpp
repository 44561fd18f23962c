/*
 * Decodes images on background threads, each job known by a string key. Submit enters a job in
 * `held`, for lookup, and in `waiting`, for order; a worker takes it from `waiting`, decodes it
 * without the lock and marks it done, and Take hands over the result. One mutex guards both
 * containers, the running count and the job flags. Jobs are shared pointers, so a worker can
 * finish one that Clear has already removed.
 */
#include "platform/image/vantImageDecodeQueue.h"

#include <algorithm>
#include <utility>

// The spare place lets one job wait while every worker is busy. With no workers the capacity is 0
// and Submit refuses everything.
vantImageDecodeQueue::vantImageDecodeQueue(int workers)
    : workerCount(std::max(0, workers)), capacity(workerCount > 0 ? workerCount + 1 : 0) {}

vantImageDecodeQueue::~vantImageDecodeQueue() {
  // Empties the queue first, so the woken workers find nothing waiting and return.
  Clear();
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  queued.notify_all();
  for (std::thread& thread : threads) thread.join();
}

int vantImageDecodeQueue::WorkersForThisMachine() {
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  // An unknown core count is reported as 0 and gives no workers; 2 cores give 1, and 4 give 2.
  return std::min(2, std::max(0, cores - 1));
}

bool vantImageDecodeQueue::Submit(const std::string& key, std::vector<uint8_t> bytes,
                                  const VANT_IMAGE_REQUEST& request) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Finished jobs count as held until they are taken.
    if (static_cast<int>(held.size()) >= capacity || held.count(key)) return false;
    std::shared_ptr<Job> job = std::make_shared<Job>();
    job->bytes = std::move(bytes);
    job->request = request;
    held[key] = job;
    waiting.push_back(job);
    // One decode at a time per worker; threads start as the first files come.
    if (static_cast<int>(threads.size()) < workerCount) threads.emplace_back(&vantImageDecodeQueue::Work, this);
  }
  queued.notify_one();
  return true;
}

bool vantImageDecodeQueue::Holds(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex);
  return held.count(key) != 0;
}

bool vantImageDecodeQueue::HasRoom() const {
  std::lock_guard<std::mutex> lock(mutex);
  return static_cast<int>(held.size()) < capacity;
}

// Blocks until the job is done. True means the job was found; whether decoding worked is in
// result->decoded.
bool vantImageDecodeQueue::Take(const std::string& key, VANT_DECODED_IMAGE* result) {
  std::unique_lock<std::mutex> lock(mutex);
  const auto found = held.find(key);
  if (found == held.end()) return false;
  std::shared_ptr<Job> job = found->second;
  finished.wait(lock, [&] { return job->done; });
  held.erase(found);
  *result = std::move(job->result);
  return true;
}

void vantImageDecodeQueue::Clear() {
  std::unique_lock<std::mutex> lock(mutex);
  for (auto& entry : held) entry.second->dropped = true;
  held.clear();
  waiting.clear();
  finished.wait(lock, [&] { return running == 0; });
}

void vantImageDecodeQueue::Work() {
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    queued.wait(lock, [&] { return stopping || !waiting.empty(); });
    if (waiting.empty()) return;  // stopping, and nothing left
    std::shared_ptr<Job> job = waiting.front();
    waiting.pop_front();
    // Raised under the same lock as the removal from `waiting`, so Clear sees the job in one place
    // or the other.
    ++running;
    lock.unlock();

    VANT_DECODED_IMAGE result;
    result.decoded = vantDecodeImage(job->bytes.data(), job->bytes.size(), &job->request, &result.image, &result.info);
    if (!result.decoded) result.error = vantImageLastError();
    std::vector<uint8_t>().swap(job->bytes);  // the file bytes go right after decoding

    lock.lock();
    --running;
    if (!job->dropped) job->result = std::move(result);
    job->done = true;
    lock.unlock();
    // Wakes all, since Take and Clear wait here for different conditions.
    finished.notify_all();
    // A dropped job's picture is freed here, outside the lock, with `result`.
    result = VANT_DECODED_IMAGE();
    lock.lock();
  }
}
