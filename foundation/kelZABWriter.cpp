#include "foundation/kelZABWriter.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"

namespace {

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The temporary file of the Write under way, for RemoveUnfinished: a fixed
// buffer and a flag, which a signal handler can read without locks. Set and
// cleared with the usual termination signals blocked, so that the handler
// never sees a file that exists without its name.
char g_unfinished[PATH_MAX];
volatile sig_atomic_t g_haveUnfinished = 0;

class TerminationBlocked {
public:
  TerminationBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &previous);
  }
  ~TerminationBlocked() { pthread_sigmask(SIG_SETMASK, &previous, nullptr); }
  TerminationBlocked(const TerminationBlocked&) = delete;
  TerminationBlocked& operator=(const TerminationBlocked&) = delete;

private:
  sigset_t previous;
};

bool WriteAll(std::FILE* file, const void* bytes, size_t count) {
  return count == 0 || std::fwrite(bytes, 1, count, file) == count;
}

}  // namespace

std::vector<unsigned char> kelZABPackBlock(const void* bytes, size_t size) {
  std::vector<unsigned char> block(compressBound(static_cast<uLong>(size)));
  uLongf packed = static_cast<uLongf>(block.size());
  static const unsigned char nothing = 0;
  const Bytef* source = size ? static_cast<const Bytef*>(bytes) : &nothing;
  if (compress2(block.data(), &packed, source, static_cast<uLong>(size), Z_BEST_COMPRESSION) != Z_OK)
    throw std::bad_alloc();  // the only way compress2 fails with a compressBound buffer
  block.resize(packed);
  kelZABMaskBlock(block.data());
  return block;
}

void kelZABFillHeader(unsigned char* header, int32_t directoryOffset, int32_t directoryPacked,
                      int32_t directorySize) {
  std::memset(header, 0, KELZAB_HEADER_SIZE);
  std::memcpy(header, KELZAB_IDENTIFICATION, sizeof KELZAB_IDENTIFICATION);
  kelZABWriteU32(header + KELZAB_VERSION_POSITION, KELZAB_FORMAT_VERSION);
  kelZABWriteU32(header + KELZAB_DIRECTORY_OFFSET_POSITION,
                 static_cast<uint32_t>(directoryOffset) ^ KELZAB_MASK_DIRECTORY_OFFSET);
  kelZABWriteU32(header + KELZAB_DIRECTORY_PACKED_POSITION,
                 static_cast<uint32_t>(directoryPacked) ^ KELZAB_MASK_DIRECTORY_PACKED);
  kelZABWriteU32(header + KELZAB_DIRECTORY_SIZE_POSITION,
                 static_cast<uint32_t>(directorySize) ^ KELZAB_MASK_DIRECTORY_SIZE);
}

bool kelZABIsStorableName(const std::string& name, std::string* problem) {
  const char* why = nullptr;
  if (name.empty())
    why = "the name is empty";
  else if (name.size() > static_cast<size_t>(KELZAB_MAX_NAME_BYTES))
    why = "the name is longer than 259 bytes";
  else if (std::memchr(name.data(), 0, name.size()))
    why = "the name holds a zero byte";
  else if (kelUTF16ToUTF8(kelUTF8ToUTF16(name.data(), static_cast<int>(name.size())).c_str()) != name)
    why = "the name is not valid UTF-8";
  else
    for (unsigned char c : name)
      if (IsSpace(c)) {
        why = "the name holds white space";
        break;
      }
  if (why && problem) *problem = why;
  return why == nullptr;
}

bool kelZABWriter::AddEntry(const std::string& storedName, const void* bytes, size_t size, std::string* problem) {
  if (!kelZABIsStorableName(storedName, problem)) return false;
  if (names.count(storedName)) {
    if (problem) *problem = "the archive already holds an entry of this name";
    return false;
  }
  if (size > static_cast<size_t>(INT32_MAX - 1)) {
    if (problem) *problem = "the file is larger than an archive can hold";
    return false;
  }
  entries.push_back(Entry{storedName, kelZABPackBlock(bytes, size), static_cast<int32_t>(size)});
  names.insert(storedName);
  return true;
}

void kelZABWriter::RemoveUnfinished() {
  if (g_haveUnfinished) {
    unlink(g_unfinished);
    g_haveUnfinished = 0;
  }
}

bool kelZABWriter::Write(const char* path, std::string* problem) const {
  // Lay the blocks out first: every position must fit the format's signed 32 bits.
  std::string directory;
  long long position = KELZAB_HEADER_SIZE;
  for (const Entry& entry : entries) {
    directory += entry.name + " " + std::to_string(position) + " " + std::to_string(entry.block.size()) + " " +
                 std::to_string(entry.size) + "\n";
    position += static_cast<long long>(entry.block.size());
  }
  const std::vector<unsigned char> block = kelZABPackBlock(directory.data(), directory.size());
  if (position + static_cast<long long>(block.size()) > INT32_MAX) {
    if (problem) *problem = "the archive would be larger than 2 GiB";
    return false;
  }

  unsigned char header[KELZAB_HEADER_SIZE];
  kelZABFillHeader(header, static_cast<int32_t>(position), static_cast<int32_t>(block.size()),
                   static_cast<int32_t>(directory.size()));

  // Written beside the target and renamed over it when complete: a player
  // reading the old archive (it keeps its file open) never sees a half-written
  // one, and a failed write leaves the old archive as it was.
  std::string temporary = std::string(path) + ".XXXXXX";
  if (temporary.size() >= sizeof g_unfinished) {
    if (problem) *problem = "cannot create the file: the name is too long";
    return false;
  }
  int fd;
  {
    TerminationBlocked blocked;
    fd = mkstemp(&temporary[0]);
    if (fd >= 0) {
      std::memcpy(g_unfinished, temporary.c_str(), temporary.size() + 1);
      g_haveUnfinished = 1;
    }
  }
  // Whatever happens below, the temporary file is gone or renamed when this returns.
  struct Forget {
    ~Forget() {
      TerminationBlocked blocked;
      g_haveUnfinished = 0;
    }
  } forget;
  std::FILE* file = fd < 0 ? nullptr : fdopen(fd, "wb");
  if (!file) {
    if (problem) *problem = std::string("cannot create the file: ") + std::strerror(errno);
    if (fd >= 0) {
      close(fd);
      std::remove(temporary.c_str());
    }
    return false;
  }
  bool ok = WriteAll(file, header, sizeof header);
  for (const Entry& entry : entries) ok = ok && WriteAll(file, entry.block.data(), entry.block.size());
  ok = ok && WriteAll(file, block.data(), block.size());
  // mkstemp makes the file private; the archive gets the mode a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  ok = ok && fchmod(fd, 0666 & ~mask) == 0;
  int savedErrno = errno;
  if (std::fclose(file) != 0) ok = false;
  if (ok && std::rename(temporary.c_str(), path) != 0) {
    savedErrno = errno;
    ok = false;
  }
  if (!ok) {
    if (problem) *problem = std::string("cannot write the file: ") + std::strerror(savedErrno ? savedErrno : errno);
    std::remove(temporary.c_str());
  }
  return ok;
}
