// The folder-backed side of kelZABLibrary: a folder laid out as `zab pack` packs
// it, listed by kelZABListFolder and read file by file on first use.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABFolder.h"
#include "foundation/kelZABLibrary.h"

namespace {

// Opens `relative` below the folder `root` for reading. The kernel resolves it
// beneath the folder, so a file swapped for a link leading out after the
// listing is refused as well. Where openat2 is missing (kernels before 5.6,
// some sandboxes), and for absolute links, which it refuses even when they lead
// to a file inside the folder, the resolved path is checked against the folder.
int OpenBeneath(int root, const std::string& relative) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long fd = syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EXDEV)) return static_cast<int>(fd);

  char rootPath[PATH_MAX];
  const std::string self = "/proc/self/fd/" + std::to_string(root);
  const ssize_t n = readlink(self.c_str(), rootPath, sizeof rootPath - 1);
  if (n <= 0) return -1;
  rootPath[n] = 0;
  const std::string joined = std::string(rootPath) + "/" + relative;
  char* resolved = realpath(joined.c_str(), nullptr);
  if (!resolved) return -1;
  const std::string target(resolved);
  std::free(resolved);
  const std::string prefix = std::string(rootPath) == "/" ? "/" : std::string(rootPath) + "/";
  if (target.compare(0, prefix.size(), prefix) != 0) {
    errno = EXDEV;
    return -1;
  }
  return open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
}

}  // namespace

bool kelZABLibrary::OpenFolder(int opened) {
  descriptor = opened;
  folder = true;
  std::vector<KELZAB_FOLDER_FILE> list;
  std::vector<KELZAB_FOLDER_PROBLEM> problems;
  if (!kelZABListFolder(kelUTF16ToUTF8(path.GetText()), std::string(), list, problems)) {
    const int why = errno;
    CloseDescriptor();
    folder = false;
    errno = why;
    return false;
  }
  // What pack would refuse or leave out gives no entry; the tools learn why.
  for (const KELZAB_FOLDER_PROBLEM& p : problems)
    rejected.push_back(KELZAB_REJECTED_LINE{0, p.storedName.empty() ? p.source : p.storedName, p.problem});
  folderFiles.reserve(list.size());
  files.Reserve(static_cast<int>(list.size()));
  for (const KELZAB_FOLDER_FILE& file : list) {
    KELZAB_LIBFILE entry;
    entry.name.FromUTF8(file.storedName.data(), static_cast<int>(file.storedName.size()));
    entry.uncompressedSize = static_cast<int>(file.size);
    files.AppendNew(entry.name, entry);  // the list is empty and the names distinct
    folderFiles.push_back(file.relative);
  }
  RebuildIndex();
  return true;
}

bool kelZABLibrary::ReadFolderFile(int index, unsigned char* out, std::string* problem) const {
  if (index < 0 || static_cast<size_t>(index) >= folderFiles.size() || descriptor < 0) {
    if (problem) *problem = "it is not a file of the folder";
    return false;
  }
  const KELZAB_LIBFILE& entry = files.ValueAt(index);
  const int fd = OpenBeneath(descriptor, folderFiles[static_cast<size_t>(index)]);
  if (fd < 0) {
    if (problem) *problem = std::string("its file cannot be opened: ") + std::strerror(errno);
    return false;
  }
  struct stat info;
  const long long expected = entry.uncompressedSize;
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!ok && problem) *problem = "its file is no longer a regular file";
  if (ok && info.st_size != expected) {
    ok = false;
    if (problem)
      *problem = "its file changed size since the folder was listed (" + std::to_string(expected) + " bytes, now " +
                 std::to_string(static_cast<long long>(info.st_size)) + ")";
  }
  // Read exactly the listed size, then make sure nothing follows: a file that
  // grows while it is read is refused rather than cut.
  long long done = 0;
  while (ok && done < expected) {
    const ssize_t n = pread(fd, out + done, static_cast<size_t>(expected - done), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      if (problem) *problem = "its file became shorter while it was read";
    } else {
      done += n;
    }
  }
  unsigned char extra;
  if (ok && pread(fd, &extra, 1, static_cast<off_t>(expected)) != 0) {
    ok = false;
    if (problem) *problem = "its file grew while it was read";
  }
  close(fd);
  out[expected] = 0;
  return ok;
}

bool kelZABLibrary::LoadFolderEntry(int index) {
  KELZAB_LIBFILE& entry = files.ValueAt(index);
  const size_t size = static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0);
  unsigned char* data = new unsigned char[size + 1];
  if (!ReadFolderFile(index, data, nullptr)) {
    delete[] data;
    return false;
  }
  entry.data = data;
  return true;
}

kelZABEntryState kelZABLibrary::StreamFolderFile(int index,
                                                 const std::function<bool(const unsigned char*, size_t)>& sink,
                                                 std::string* problem) const {
  auto fail = [problem](const std::string& why) {
    if (problem) *problem = why;
    return kelZABEntryState::DAMAGED;
  };
  if (index < 0 || static_cast<size_t>(index) >= folderFiles.size() || descriptor < 0)
    return fail("it is not a file of the folder");
  const long long expected = files.ValueAt(index).uncompressedSize;
  const int fd = OpenBeneath(descriptor, folderFiles[static_cast<size_t>(index)]);
  if (fd < 0) return fail(std::string("its file cannot be opened: ") + std::strerror(errno));
  std::vector<unsigned char> piece(256 << 10);
  std::string why;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) why = "its file is no longer a regular file";
  long long done = 0;
  while (why.empty()) {
    const ssize_t n = pread(fd, piece.data(), piece.size(), static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = std::string("its file cannot be read: ") + std::strerror(errno);
    } else if (n == 0) {
      break;
    } else if (done + n > expected) {
      why = "its file grew since the folder was listed";
    } else if (!sink(piece.data(), static_cast<size_t>(n))) {
      why = "it could not be written out";
    }
    done += n > 0 ? n : 0;
  }
  close(fd);
  if (!why.empty()) return fail(why);
  if (done != expected) return fail("its file changed size since the folder was listed");
  return kelZABEntryState::SOUND;
}
