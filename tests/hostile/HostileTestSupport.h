// A private temporary directory (also the TMPDIR of the code under test) and
// readers for the error log and the ZAB* files left in it.
#pragma once

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/vantErrorLog.h"
#include "foundation/kelUTF8.h"

class HostileTempDir {
public:
  HostileTempDir() {
    char pattern[] = "/tmp/vant-hostile-XXXXXX";
    if (mkdtemp(pattern)) root = pattern;
    EXPECT_FALSE(root.empty());
    tmp = root + "/tmp";
    EXPECT_EQ(mkdir(tmp.c_str(), 0700), 0);
  }
  ~HostileTempDir() {
    const std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  HostileTempDir(const HostileTempDir&) = delete;
  HostileTempDir& operator=(const HostileTempDir&) = delete;

  // Writes `bytes` to a file under the root; returns its path.
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = root + "/" + name;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  // Names of the ZAB* files in the temporary directory.
  std::vector<std::string> TempFiles() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(tmp.c_str())) {
      while (dirent* entry = readdir(dir))
        if (std::string(entry->d_name).compare(0, 3, "ZAB") == 0) names.push_back(entry->d_name);
      closedir(dir);
    }
    return names;
  }

  std::string root;
  std::string tmp;  // the temporary directory handed to the code under test
};

// The lines of the error log, as UTF-8, without their CR LF.
inline std::vector<std::string> HostileErrorLines() {
  std::vector<std::string> lines;
  const std::string log = kelUTF16ToUTF8(g_ErrorLog.GetText());
  size_t start = 0;
  for (size_t end; (end = log.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(log.substr(start, end - start));
  if (start < log.size()) lines.push_back(log.substr(start));
  return lines;
}

// True when `line` is `expected`, or starts with it when it ends in '*'.
inline bool HostileLineMatches(const std::string& line, const std::string& expected) {
  if (!expected.empty() && expected.back() == '*')
    return line.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  return line == expected;
}
