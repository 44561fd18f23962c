// vantWatch: notices that a demo's folder or archive has changed, through
// inotify, without a polling loop. A folder is watched with every folder under
// it (new ones as they appear); an archive through the folder that holds it,
// so that a file replaced by a rename (as editors and `zab pack` write) is seen
// too. Bursts of writes are debounced: Changed answers true once the events
// have been quiet for a short while. A watched folder that is deleted and put
// back, or replaced by a rename (as `git checkout` and some tools do), is
// watched again once it is there, and that counts as a change.
#pragma once

#include <string>
#include <unordered_map>

class vantWatch {
public:
  vantWatch() = default;
  ~vantWatch();
  vantWatch(const vantWatch&) = delete;
  vantWatch& operator=(const vantWatch&) = delete;

  // Starts watching `path` (a folder or a file); false with the reason in
  // `error` when inotify or the first watch cannot be had.
  bool Start(const std::string& path, std::string& error);
  // Reads what inotify has without waiting. True once, when changes have come
  // and none has followed for `quietMs` by the millisecond clock `nowMs`.
  bool Changed(unsigned int nowMs, unsigned int quietMs = 150);

  // Takes what inotify has now and drops the events about files called
  // `name`: the player's own write of a file must not reload the demo. Events
  // about other files count as ever.
  void IgnoreWritten(const std::string& name, unsigned int nowMs);

  // Folders watched at most; past that, new folders go unwatched (and the
  // first time that happens it is said on standard error).
  static constexpr size_t kMaxFolders = 4096;

private:
  // Adds a watch on `folder` and, for a folder archive, on every folder under it.
  void AddFolder(const std::string& folder, bool recursive);
  // Whether an event about `name` in a watched folder counts.
  bool Relevant(const char* name) const;

  // The folder watched at the top (the archive's folder in archive mode): its
  // path as given, and which folder it was when watched.
  bool CheckRoot(unsigned int nowMs, bool now);
  // Reads what inotify has into `pending`; true when the top folder itself went.
  bool ReadEvents(unsigned int nowMs);
  int rootWd = -1;
  std::string rootPath;
  std::string rootFolder;
  unsigned long long rootDevice = 0, rootInode = 0;
  bool rootKnown = false;
  unsigned int lastRootCheck = 0;
  int fd = -1;
  bool folderMode = false;
  std::string fileName;  // archive mode: the archive's name in its folder
  std::unordered_map<int, std::string> folders;  // watch descriptor -> path
  // Takes what inotify has without waiting.
  std::string ignored;  // a name whose events ReadEvents drops
  bool pending = false;
  bool warnedFull = false;
  unsigned int lastEvent = 0;
};
