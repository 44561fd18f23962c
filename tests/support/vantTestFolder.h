// Temporary folders for tests, and whole files in and out of them.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Bytes of a file; empty when it cannot be read.
inline std::string vantReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file at `path` with `bytes`; false when it cannot be written.
inline bool vantWriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// A fresh folder under /tmp, removed with everything in it (root stays empty
// when none could be made).
class vantTempFolder {
public:
  explicit vantTempFolder(const char* prefix = "vant-test") {
    std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
    if (mkdtemp(&pattern[0])) root = pattern;
  }
  ~vantTempFolder() {
    std::error_code ignored;
    if (!root.empty()) std::filesystem::remove_all(root, ignored);
  }
  vantTempFolder(const vantTempFolder&) = delete;
  vantTempFolder& operator=(const vantTempFolder&) = delete;

  std::string Path(const std::string& name) const { return root + "/" + name; }
  const std::string& Get() const { return root; }
  // Writes `bytes` to Path(name); returns that path.
  std::string Put(const std::string& name, const std::string& bytes) const {
    vantWriteFile(Path(name), bytes);
    return Path(name);
  }

  std::string root;
};

// A folder for code that makes temporary files of its own: `tmp` (the TMPDIR
// handed to it) and `work` (its current directory) under the root.
class vantTestFolder : public vantTempFolder {
public:
  explicit vantTestFolder(const char* prefix = "vant-test") : vantTempFolder(prefix) {
    tmp = root + "/tmp";
    work = root + "/work";
    if (!root.empty()) {
      mkdir(tmp.c_str(), 0700);
      mkdir(work.c_str(), 0700);
    }
  }

  // Writes `bytes` to `work/name`; returns the path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = work + "/" + name;
    vantWriteFile(path, bytes);
    return path;
  }
  // Names of the ZAB* files left in `tmp` (the player's names for the plugin
  // and temporary files it writes).
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(tmp.c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::strncmp(entry->d_name, "ZAB", 3) == 0) names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }

  std::string tmp;
  std::string work;
};
