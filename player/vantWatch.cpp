#include "player/vantWatch.h"

#include <dirent.h>
#include <errno.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What counts as a change: contents written, files and folders appearing,
// going or renamed, and the watched folder itself going away.
constexpr uint32_t kMask = IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                           IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_DONT_FOLLOW | IN_ONLYDIR;

bool IsFolder(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

vantWatch::~vantWatch() {
  if (fd >= 0) close(fd);
}

bool vantWatch::Start(const std::string& path, std::string& error) {
  if (fd >= 0) {
    close(fd);
    folders.clear();
  }
  fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    error = std::string("cannot watch for changes: ") + std::strerror(errno);
    return false;
  }
  // The real path: a folder named through a symbolic link is watched itself.
  char* real = realpath(path.c_str(), nullptr);
  struct stat st;
  if (!real || stat(real, &st) != 0) {
    error = "cannot watch '" + path + "': " + std::strerror(errno);
    std::free(real);
    return false;
  }
  const std::string resolved = real;
  std::free(real);
  folderMode = S_ISDIR(st.st_mode);
  std::string folder = resolved;
  if (!folderMode) {
    // realpath gives an absolute path: there is a slash.
    const size_t slash = resolved.find_last_of('/');
    folder = slash == 0 ? "/" : resolved.substr(0, slash);
    fileName = resolved.substr(slash + 1);
  }
  rootPath = path;
  rootFolder = folder;
  struct stat folderInfo;
  rootKnown = stat(folder.c_str(), &folderInfo) == 0;
  if (rootKnown) {
    rootDevice = folderInfo.st_dev;
    rootInode = folderInfo.st_ino;
  }
  AddFolder(folder, folderMode);
  rootWd = -1;
  for (const auto& watched : folders)
    if (watched.second == folder) rootWd = watched.first;
  if (folders.empty()) {
    error = "cannot watch '" + folder + "': " + std::strerror(errno);
    return false;
  }
  return true;
}

void vantWatch::AddFolder(const std::string& folder, bool recursive) {
  if (folders.size() >= kMaxFolders) {
    if (!warnedFull) std::fprintf(stderr, "vant-player: watching %zu folders; more go unwatched\n", kMaxFolders);
    warnedFull = true;
    return;
  }
  const int wd = inotify_add_watch(fd, folder.c_str(), kMask);
  if (wd < 0) return;
  const bool known = folders.count(wd) != 0;
  folders[wd] = folder;
  if (!recursive || known) return;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  std::vector<std::string> children;
  while (dirent* entry = readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    const std::string child = folder + "/" + entry->d_name;
    // Symbolic links are not followed: a link to a folder outside the demo is
    // nothing the archive reads, and a link loop would never end.
    if (entry->d_type == DT_DIR || (entry->d_type == DT_UNKNOWN && IsFolder(child))) children.push_back(child);
  }
  closedir(dir);
  for (const std::string& child : children) AddFolder(child, true);
}

bool vantWatch::Relevant(const char* name) const {
  if (!folderMode) return name && fileName == name;
  if (!name || !*name) return true;  // the folder itself
  // Editors' hidden swap files and backups are no part of the demo.
  const size_t n = std::strlen(name);
  return name[0] != '.' && name[n - 1] != '~';
}

void vantWatch::IgnoreWritten(const std::string& name, unsigned int nowMs) {
  ignored = name;
  // A folder put back meanwhile still counts, as in Changed.
  if (fd >= 0 && ReadEvents(nowMs) && CheckRoot(nowMs, true)) {
    pending = true;
    lastEvent = nowMs;
  }
  ignored.clear();
}

bool vantWatch::CheckRoot(unsigned int nowMs, bool now) {
  // A few stats a second: the folder's parent is not watched, so a folder put
  // back gives no event of its own.
  if (rootPath.empty() || (!now && nowMs - lastRootCheck < 200)) return false;
  lastRootCheck = nowMs;
  struct stat info;
  if (stat(rootFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    // Gone for now: the same folder, once back, is another one.
    rootKnown = false;
    return false;
  }
  if (rootKnown && info.st_dev == rootDevice && info.st_ino == rootInode && !folders.empty()) return false;
  const std::string path = rootPath;
  std::string error;
  if (!Start(path, error)) return false;
  return true;
}

bool vantWatch::Changed(unsigned int nowMs, unsigned int quietMs) {
  bool rootMoved = false;
  if (fd >= 0) rootMoved = ReadEvents(nowMs);
  // Put back or replaced: watched anew, and that is the change (the events
  // of the folder that went were part of the same one).
  if (CheckRoot(nowMs, rootMoved)) {
    pending = true;
    lastEvent = nowMs;
  }
  if (pending && nowMs - lastEvent >= quietMs) {
    pending = false;
    return true;
  }
  return false;
}

bool vantWatch::ReadEvents(unsigned int nowMs) {
  bool rootMoved = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more waits
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const inotify_event* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        pending = true;  // events were lost: something changed
        lastEvent = nowMs;
        continue;
      }
      const char* name = event->len ? event->name : nullptr;
      if (event->wd == rootWd && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED))) rootMoved = true;
      if (event->mask & IN_IGNORED) {
        folders.erase(event->wd);
        continue;
      }
      if (folderMode && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) && name) {
        const auto folder = folders.find(event->wd);
        if (folder != folders.end()) AddFolder(folder->second + "/" + name, true);
      }
      if (Relevant(name) && !(name && !ignored.empty() && ignored == name)) {
        pending = true;
        lastEvent = nowMs;
      }
    }
  }
  return rootMoved;
}
