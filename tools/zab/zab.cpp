// zab: packs, lists, prints, extracts and verifies .zab demo archives.
//
// Exit status: 0 on success, 1 on a failure, 2 on wrong usage.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/kelEscape.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFolder.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSuccess = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "Usage: zab COMMAND ARGUMENTS\n"
    "\n"
    "  zab pack DIR OUT.zab     pack every file under DIR into OUT.zab\n"
    "  zab list X.zab           print each entry: name, offset, compressed size, size\n"
    "  zab cat X.zab NAME       write the entry NAME to standard output\n"
    "  zab extract X.zab DIR    write every entry into DIR\n"
    "  zab verify X.zab         read and inflate every entry\n"
    "  zab --help               show this text\n"
    "  zab --version            show the version\n"
    "\n"
    "Names are stored with backslashes between folders and underscores for spaces;\n"
    "cat looks NAME up as the player does (slashes and spaces are accepted).\n"
    "Exit status: 0 on success, 1 on a failure, 2 on wrong usage.\n";

void Complain(const std::string& message) { std::fprintf(stderr, "zab: %s\n", message.c_str()); }

int UsageError(const std::string& message) {
  Complain(message);
  std::fputs(kUsageText, stderr);
  return kUsage;
}

// A name as it may be shown on a terminal (kelEscapeForDisplay says what is
// escaped: names come from the archive, which anyone may have made).
std::string Shown(const std::string& name) { return kelEscapeForDisplay(name); }

// Appends `text` as Shown gives it. `zab list` shows thousands of names, and
// nearly all are printable ASCII: those go in one append, without a copy.
void AppendShown(std::string& out, const char* text, size_t size) {
  size_t plain = 0;
  while (plain < size && static_cast<unsigned char>(text[plain]) >= 0x20 &&
         static_cast<unsigned char>(text[plain]) < 0x7F)
    ++plain;
  out.append(text, plain);
  if (plain < size) out += kelEscapeForDisplay(std::string(text + plain, size - plain));
}

std::string Quoted(const std::string& text) { return "'" + Shown(text) + "'"; }

std::string EntryName(const KELZAB_LIBFILE& entry) { return kelUTF16ToUTF8(entry.name.GetText()); }

bool OpenArchive(kelZABLibrary& archive, const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || !archive.Open(path.c_str())) {
    Complain("cannot open the archive " + Quoted(path));
    return false;
  }
  return true;
}

// Prints what is wrong with the archive's header and directory; true when anything is.
bool ReportDirectoryProblems(const kelZABLibrary& archive, const std::string& path) {
  bool any = false;
  if (!archive.GetDirectoryProblem().empty()) {
    Complain(path + ": " + archive.GetDirectoryProblem());
    any = true;
  }
  for (const KELZAB_REJECTED_LINE& line : archive.GetRejectedLines()) {
    std::string name = line.name;
    if (name.size() > 64) name = name.substr(0, 64) + "...";
    Complain(path + ": directory line " + std::to_string(line.line) + " (" + Quoted(name) + ") gives no entry: " +
             line.problem);
    any = true;
  }
  return any;
}

// ---- pack ----

bool ReadFileBytes(const fs::path& file, std::vector<char>& bytes) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(size));
  if (size > 0 && !in.read(bytes.data(), size)) return false;
  return true;
}

int Pack(const std::string& folder, const std::string& output) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) {
    Complain(Quoted(folder) + " is not a folder");
    return kFailure;
  }
  // An archive written inside the folder it packs would replace one of its
  // files (`zab pack DIR DIR/vant.xml`) or be packed into the next archive.
  const fs::path root = fs::canonical(folder, error);
  fs::path outputPath = fs::absolute(output, error);
  const fs::path outputFolder = fs::weakly_canonical(outputPath.parent_path(), error);
  const fs::path inside = (outputFolder / outputPath.filename()).lexically_relative(root);
  if (!root.empty() && !inside.empty() && *inside.begin() != "..") {
    Complain("refusing to write " + Quoted(output) + " inside the folder " + Quoted(folder) +
             " that it packs: write the archive elsewhere");
    return kFailure;
  }
  // The player reads an unpacked folder through the same list, so what plays
  // from the folder is what plays from this archive.
  std::vector<KELZAB_FOLDER_FILE> files;
  std::vector<KELZAB_FOLDER_PROBLEM> problems;
  const bool listed = kelZABListFolder(folder, output, files, problems);
  const int listError = errno;
  bool ok = listed;
  if (!listed) Complain("cannot read the folder " + Quoted(folder) + ": " + std::strerror(listError));
  for (const KELZAB_FOLDER_PROBLEM& p : problems) {
    switch (p.kind) {
      case KELZAB_FOLDER_PROBLEM::REFUSED:
        Complain("cannot store " + Quoted(p.source) + ": " + p.problem);
        ok = false;
        break;
      case KELZAB_FOLDER_PROBLEM::UNREADABLE:
        Complain("cannot read " + Quoted(p.source) + ": " + p.problem);
        ok = false;
        break;
      case KELZAB_FOLDER_PROBLEM::SKIPPED:
        Complain("skipping " + Quoted(p.source) + ": " + p.problem);
        break;
    }
  }
  if (!ok) return kFailure;

  kelZABWriter writer;
  for (const KELZAB_FOLDER_FILE& file : files) {
    std::vector<char> bytes;
    if (!ReadFileBytes(file.source, bytes)) {
      Complain("cannot read " + Quoted(file.source));
      return kFailure;
    }
    std::string problem;
    if (!writer.AddEntry(file.storedName, bytes.data(), bytes.size(), &problem)) {
      Complain("cannot store " + Quoted(file.source) + " as " + Quoted(file.storedName) + ": " + problem);
      return kFailure;
    }
  }
  std::string problem;
  if (!writer.Write(output.c_str(), &problem)) {
    Complain(Quoted(output) + ": " + problem);
    return kFailure;
  }
  return kSuccess;
}

// ---- list, cat, verify ----

// Writes ' ' and `value` at `out`; returns the end.
char* PutNumber(char* out, int value) {
  *out++ = ' ';
  return std::to_chars(out, out + 12, value).ptr;
}

// Writes the name as UTF-8 at `out` when all its units are printable ASCII
// (what nearly every name is, and what Shown leaves as it is); returns the
// end, or null for any other name, which goes the general way.
char* PutPlainName(char* out, const kelString& name) {
  const char16_t* units = name.GetText();
  for (int i = 0; i < name.GetLength(); ++i) {
    const char16_t u = units[i];
    if (u < 0x20 || u >= 0x7F) return nullptr;
    out[i] = static_cast<char>(u);
  }
  return out + name.GetLength();
}

int List(const std::string& path) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  // The lines are written straight into one buffer, which goes out 64 KiB at
  // a time: a printf a line cost as much as reading the directory, and
  // appending to a string piece by piece a third of the listing.
  constexpr size_t kChunk = 64 << 10;
  constexpr size_t kRoom = 16 << 10;  // past kChunk: a line of the longest name, every byte escaped
  std::vector<char> buffer(kChunk + kRoom);
  char* const start = buffer.data();
  char* out = start;
  bool written = true;
  auto flush = [&]() {
    const size_t n = static_cast<size_t>(out - start);
    written = written && std::fwrite(start, 1, n, stdout) == n;
    out = start;
  };
  char name[4 * KELZAB_MAX_NAME_BYTES + 4];
  std::string shown;
  for (int i = 0; i < archive.GetEntryCount() && written; ++i) {
    const KELZAB_LIBFILE& entry = archive.GetEntry(i);
    char* end = entry.name.GetLength() <= KELZAB_MAX_NAME_BYTES ? PutPlainName(out, entry.name) : nullptr;
    if (!end) {
      // A stored name is at most 259 bytes, and each unit it became takes at
      // most three bytes again; a longer (changed) name goes the slow way.
      shown.clear();
      if (kelWideToUTF8(entry.name.GetText(), name, sizeof name))
        AppendShown(shown, name, std::strlen(name));
      else
        shown = Shown(EntryName(entry));
      if (shown.size() + 64 > kRoom) {
        flush();
        written = written && std::fwrite(shown.data(), 1, shown.size(), stdout) == shown.size();
        end = out;
      } else {
        std::memcpy(out, shown.data(), shown.size());
        end = out + shown.size();
      }
    }
    end = PutNumber(end, entry.offset);
    end = PutNumber(end, entry.compressedSize);
    end = PutNumber(end, entry.uncompressedSize);
    *end++ = '\n';
    out = end;
    if (static_cast<size_t>(out - start) >= kChunk) flush();
  }
  flush();
  if (!written || std::fflush(stdout) != 0) {
    Complain("cannot write to standard output");
    return kFailure;
  }
  return ReportDirectoryProblems(archive, path) ? kFailure : kSuccess;
}

int Cat(const std::string& path, const std::string& name) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  std::string problem;
  const int index = archive.FindEntry(name.c_str());
  if (index < 0) {
    // Absent, or refused by the directory: CheckEntry says which.
    if (archive.CheckEntry(name.c_str(), nullptr, &problem) == kelZABEntryState::DAMAGED) {
      Complain(path + ": entry " + Quoted(name) + " is damaged: " + problem);
    } else {
      Complain(path + ": no entry " + Quoted(name));
      if (!archive.GetDirectoryProblem().empty()) Complain(path + ": " + archive.GetDirectoryProblem());
    }
    return kFailure;
  }
  // The whole entry at once (its size is within the archive's entry limit),
  // inflated by libdeflate into a buffer that is not zeroed first.
  const KELZAB_LIBFILE& entry = archive.GetEntry(index);
  const size_t size = static_cast<size_t>(entry.uncompressedSize > 0 ? entry.uncompressedSize : 0);
  std::unique_ptr<unsigned char[]> bytes(new unsigned char[size + 1]);
  if (archive.InflateEntry(index, bytes.get(), &problem) != kelZABEntryState::SOUND) {
    Complain(path + ": entry " + Quoted(name) + " is damaged: " + problem);
    return kFailure;
  }
  if ((size > 0 && std::fwrite(bytes.get(), 1, size, stdout) != size) || std::fflush(stdout) != 0) {
    Complain("cannot write to standard output");
    return kFailure;
  }
  return kSuccess;
}

int Verify(const std::string& path) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  bool damaged = ReportDirectoryProblems(archive, path);
  int sound = 0;
  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    // Inflated in pieces and dropped: the checksum at the stream's end is the check.
    std::string problem;
    if (archive.StreamEntry(i, [](const unsigned char*, size_t) { return true; }, &problem) ==
        kelZABEntryState::SOUND) {
      ++sound;
    } else {
      Complain(path + ": entry " + Quoted(EntryName(archive.GetEntry(i))) + " is damaged: " + problem);
      damaged = true;
    }
  }
  if (damaged) return kFailure;
  std::printf("%s: %d entries, all sound\n", path.c_str(), sound);
  return kSuccess;
}

// ---- extract ----

// Splits a stored name into the folders and file it names below the target
// folder. Either slash separates. False, with the reason, for a name that would
// land outside the target: absolute names and ".." segments.
bool SplitStoredName(const std::string& name, std::vector<std::string>& parts, std::string& problem) {
  parts.clear();
  if (name.empty()) {
    problem = "it has an empty name";
    return false;
  }
  if (name.front() == '/' || name.front() == '\\') {
    problem = "it is an absolute name";
    return false;
  }
  if (name.back() == '/' || name.back() == '\\') {
    problem = "it names a folder, not a file";
    return false;
  }
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    if (part == "..") {
      problem = "it climbs out with '..'";
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  if (parts.empty()) {
    problem = "it names no file";
    return false;
  }
  return true;
}

// The folders and files an extraction creates are opened one component at a
// time from the target folder, never following a link: a link planted in the
// target (`DIR/sub -> /elsewhere`) cannot carry an entry outside it.
class Beneath {
public:
  explicit Beneath(int root) : root(root) {}
  ~Beneath() {
    for (int fd : opened) close(fd);
  }
  Beneath(const Beneath&) = delete;
  Beneath& operator=(const Beneath&) = delete;

  // What is at `parts` (relative to the root) without following links: true
  // with `link` set when a component is a link, or `file` when a folder
  // component is not a folder. Components that do not exist yet are fine.
  bool Check(const std::vector<std::string>& parts, std::string& problem) const {
    std::string at;
    int dir = root;
    std::vector<int> mine;
    bool ok = true;
    for (size_t k = 0; k < parts.size() && ok; ++k) {
      at += (at.empty() ? "" : "/") + parts[k];
      struct stat st;
      if (fstatat(dir, parts[k].c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) break;  // not there yet
      if (S_ISLNK(st.st_mode)) {
        problem = Quoted(at) + " is a link, which an entry must not be written through";
        ok = false;
      } else if (k + 1 < parts.size()) {
        if (!S_ISDIR(st.st_mode)) {
          problem = Quoted(at) + " is a file where a folder would go";
          ok = false;
          break;
        }
        const int next = openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) break;
        mine.push_back(next);
        dir = next;
      } else if (!S_ISREG(st.st_mode)) {
        problem = Quoted(at) + " exists and is not a regular file";
        ok = false;
      }
    }
    for (int fd : mine) close(fd);
    return ok;
  }

  // The folder holding the last of `parts`, made as needed; -1 with the reason.
  int Folder(const std::vector<std::string>& parts, std::string& problem) {
    int dir = root;
    for (size_t k = 0; k + 1 < parts.size(); ++k) {
      if (mkdirat(dir, parts[k].c_str(), 0777) != 0 && errno != EEXIST) {
        problem = "cannot create the folder " + Quoted(parts[k]) + ": " + std::strerror(errno);
        return -1;
      }
      const int next = openat(dir, parts[k].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (next < 0) {
        problem = errno == ELOOP || errno == ENOTDIR
                      ? Quoted(parts[k]) + " is a link or a file where a folder would go"
                      : "cannot open the folder " + Quoted(parts[k]) + ": " + std::strerror(errno);
        return -1;
      }
      opened.push_back(next);
      dir = next;
    }
    return dir;
  }

private:
  int root;
  std::vector<int> opened;
};

// Writes entry `index` as `name` in the folder `dir` through a temporary file
// beside it, renamed into place only when the whole entry inflated soundly: a
// damaged entry leaves nothing, and memory does not grow with the entry's size.
bool ExtractEntry(const kelZABLibrary& archive, int index, int dir, const std::string& name, std::string& problem) {
  struct stat st;
  if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
    problem = S_ISLNK(st.st_mode) ? "a link is there, which the entry must not be written through"
                                  : "something other than a file is there";
    return false;
  }
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".zab-%06x", static_cast<unsigned>(std::rand() & 0xFFFFFF));
    temporary = name + suffix;
    fd = openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    problem = std::string("cannot create a file there: ") + std::strerror(errno);
    return false;
  }
  std::string writeProblem;
  auto sink = [fd, &writeProblem](const unsigned char* bytes, size_t count) {
    while (count > 0) {
      const ssize_t n = write(fd, bytes, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        writeProblem = std::string("cannot write: ") + std::strerror(errno);
        return false;
      }
      bytes += n;
      count -= static_cast<size_t>(n);
    }
    return true;
  };
  const bool sound = archive.StreamEntry(index, sink, &problem) == kelZABEntryState::SOUND;
  if (!writeProblem.empty()) problem = writeProblem;
  bool ok = sound && writeProblem.empty();
  if (close(fd) != 0 && ok) {
    problem = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  // renameat replaces a file there; a link put there meanwhile is replaced
  // itself, never written through.
  if (ok && renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    problem = std::string("cannot put the file in place: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) unlinkat(dir, temporary.c_str(), 0);
  return ok;
}

int Extract(const std::string& path, const std::string& folder) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  bool failed = ReportDirectoryProblems(archive, path);
  std::error_code error;
  fs::create_directories(folder, error);
  const int root = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) {
    Complain("cannot create the folder " + Quoted(folder));
    return kFailure;
  }
  Beneath beneath(root);

  // Where each entry lands. Either slash separates, so "x/y" and "x\\y" (or
  // "x/./y") name one file, and "x" cannot be a file while "x\\y" needs it as a
  // folder: such entries are all refused before anything is written, rather than
  // one silently replacing the other.
  const int count = archive.GetEntryCount();
  std::vector<std::vector<std::string>> parts(static_cast<size_t>(count));
  std::vector<std::string> landing(static_cast<size_t>(count));
  std::vector<bool> refused(static_cast<size_t>(count), false);
  std::map<std::string, int> fileAt;
  std::map<std::string, int> folderAt;  // a folder some entry needs, and the first such entry
  for (int i = 0; i < count; ++i) {
    const std::string name = EntryName(archive.GetEntry(i));
    std::string problem;
    if (!SplitStoredName(name, parts[static_cast<size_t>(i)], problem)) {
      Complain("refusing entry " + Quoted(name) + ": " + problem + ", which would land outside " + Quoted(folder));
      refused[static_cast<size_t>(i)] = true;
      failed = true;
      continue;
    }
    std::string joined;
    for (const std::string& part : parts[static_cast<size_t>(i)]) {
      if (!joined.empty()) folderAt.emplace(joined, i);
      joined += (joined.empty() ? "" : "/") + part;
    }
    landing[static_cast<size_t>(i)] = joined;
    const auto placed = fileAt.emplace(joined, i);
    if (!placed.second) {
      const int first = placed.first->second;
      Complain("refusing entries " + Quoted(EntryName(archive.GetEntry(first))) + " and " + Quoted(name) +
               ": both would be written to " + Quoted((fs::path(folder) / joined).string()));
      refused[static_cast<size_t>(first)] = refused[static_cast<size_t>(i)] = true;
      failed = true;
    }
  }
  for (const auto& file : fileAt) {
    const auto folderUse = folderAt.find(file.first);
    if (folderUse == folderAt.end()) continue;
    Complain("refusing entries " + Quoted(EntryName(archive.GetEntry(file.second))) + " and " +
             Quoted(EntryName(archive.GetEntry(folderUse->second))) + ": " +
             Quoted((fs::path(folder) / file.first).string()) + " would have to be both a file and a folder");
    refused[static_cast<size_t>(file.second)] = refused[static_cast<size_t>(folderUse->second)] = true;
    failed = true;
  }
  // A link already in the folder where an entry's folder or file would go: the
  // whole extraction is refused before anything is written.
  bool linked = false;
  for (int i = 0; i < count; ++i) {
    if (refused[static_cast<size_t>(i)]) continue;
    std::string problem;
    if (!beneath.Check(parts[static_cast<size_t>(i)], problem)) {
      Complain("refusing entry " + Quoted(EntryName(archive.GetEntry(i))) + " in " + Quoted(folder) + ": " + problem);
      linked = true;
    }
  }
  if (linked) {
    close(root);
    return kFailure;
  }

  for (int i = 0; i < count; ++i) {
    if (refused[static_cast<size_t>(i)]) continue;
    const std::string name = EntryName(archive.GetEntry(i));
    const std::vector<std::string>& entryParts = parts[static_cast<size_t>(i)];
    const std::string target = (fs::path(folder) / landing[static_cast<size_t>(i)]).string();
    std::string problem;
    const int dir = beneath.Folder(entryParts, problem);
    if (dir < 0 || !ExtractEntry(archive, i, dir, entryParts.back(), problem)) {
      Complain("cannot extract entry " + Quoted(name) + " to " + Quoted(target) + ": " + problem);
      failed = true;
    }
  }
  close(root);
  return failed ? kFailure : kSuccess;
}

// An interrupted pack leaves no temporary archive: the handler removes it and
// then ends the process as the signal would have.
void RemoveUnfinishedAndDie(int signal) {
  kelZABWriter::RemoveUnfinished();
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

void InstallInterruptCleanup() {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction action, previous;
    if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;  // nohup
    std::memset(&action, 0, sizeof action);
    action.sa_handler = RemoveUnfinishedAndDie;
    sigemptyset(&action.sa_mask);
    sigaction(s, &action, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return UsageError("no command given");
  const std::string command = argv[1];
  if (command == "--help" || command == "-h") {
    std::fputs(kUsageText, stdout);
    return kSuccess;
  }
  if (command == "--version") {
    std::puts("zab " VANT_VERSION);
    return kSuccess;
  }
  std::string limitProblem;
  if (!kelZABLibrary::CheckEntrySizeVariable(&limitProblem)) {
    Complain(limitProblem);
    return kUsage;
  }
  InstallInterruptCleanup();
  const int arguments = argc - 2;
  if (command == "pack" && arguments == 2) return Pack(argv[2], argv[3]);
  if (command == "list" && arguments == 1) return List(argv[2]);
  if (command == "cat" && arguments == 2) return Cat(argv[2], argv[3]);
  if (command == "extract" && arguments == 2) return Extract(argv[2], argv[3]);
  if (command == "verify" && arguments == 1) return Verify(argv[2]);
  if (command == "pack" || command == "list" || command == "cat" || command == "extract" || command == "verify")
    return UsageError("wrong number of arguments for " + Quoted(command));
  return UsageError("unknown command " + Quoted(command));
}
