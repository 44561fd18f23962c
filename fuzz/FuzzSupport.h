// Helpers shared by the fuzz targets: the input handed to code that reads files
// by path, and a private temporary directory for files the code under test makes.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// An in-memory file (memfd) whose content is replaced by each input; Path names
// it through /proc/self/fd so that readers that open files by name see it.
class FuzzMemoryFile {
public:
  FuzzMemoryFile() {
    fd = memfd_create("vant-fuzz", 0);
    if (fd < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    path = "/proc/self/fd/" + std::to_string(fd);
  }
  ~FuzzMemoryFile() { close(fd); }

  // Replaces the file's content with `size` bytes of `data`.
  void Set(const void* data, size_t size) {
    if (ftruncate(fd, 0) != 0) std::abort();
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < size) {
      const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<size_t>(n);
    }
  }

  const std::string& Path() const { return path; }

private:
  int fd;
  std::string path;
};

// Points TMPDIR at a fresh private directory, so that temporary files the code
// under test leaves behind are easy to spot (and cannot touch anything else).
inline std::string FuzzPrivateTempDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/vant-fuzz-XXXXXX";
  if (!mkdtemp(&pattern[0])) {
    std::perror("mkdtemp");
    std::abort();
  }
  setenv("TMPDIR", pattern.c_str(), 1);
  return pattern;
}
