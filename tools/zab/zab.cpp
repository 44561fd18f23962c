// zab: packs, lists, prints, extracts and verifies .zab demo archives.
//
// Exit status: 0 on success, 1 on a failure, 2 on wrong usage.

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

// A name as it may be shown on a terminal. Names come from the archive, which
// anyone may have made: an escape sequence in one must not move the cursor,
// retitle the window or hide the next line. Control characters, bytes that are
// not UTF-8, and the Unicode controls that terminals and editors act on (C1,
// bidirectional overrides and isolates, line and paragraph separators, the
// byte order mark) are shown as \xNN or \u{NNNN}; everything else as it is.
void AppendShown(std::string& out, const char* name, size_t size);

std::string Shown(const std::string& name) {
  std::string out;
  AppendShown(out, name.data(), name.size());
  return out;
}

// Appends `name` as Shown gives it.
void AppendShown(std::string& out, const char* text, size_t size) {
  size_t plain = 0;  // printable ASCII, the common name, goes in one append
  while (plain < size && static_cast<unsigned char>(text[plain]) >= 0x20 &&
         static_cast<unsigned char>(text[plain]) < 0x7F)
    ++plain;
  out.append(text, plain);
  if (plain == size) return;
  const std::string name(text + plain, size - plain);
  char escape[16];
  for (size_t i = 0; i < name.size();) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t length = 0;
    uint32_t code = 0;
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
      code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      code = c & 0x07;
    }
    bool valid = length > 0 && i + length <= name.size();
    for (size_t k = 1; valid && k < length; ++k) {
      const unsigned char next = static_cast<unsigned char>(name[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      code = code << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)) ||
                  (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (!valid) {
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      ++i;
      continue;
    }
    const bool control = code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x061C ||
                         code == 0x200E || code == 0x200F || (code >= 0x2028 && code <= 0x202E) ||
                         (code >= 0x2066 && code <= 0x2069) || code == 0xFEFF || (code >= 0xFFF9 && code <= 0xFFFB);
    if (control) {
      std::snprintf(escape, sizeof escape, "\\u{%04X}", static_cast<unsigned>(code));
      out += escape;
    } else {
      out.append(name, i, length);
    }
    i += length;
  }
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

void AppendNumber(std::string& out, int value) {
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  out.push_back(' ');
  out.append(digits, end.ptr);
}

int List(const std::string& path) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  // The lines are gathered and written 64 KiB at a time: a printf a line cost
  // as much as reading the directory.
  std::string out;
  out.reserve(80 << 10);
  char name[4 * KELZAB_MAX_NAME_BYTES + 4];
  bool written = true;
  for (int i = 0; i < archive.GetEntryCount() && written; ++i) {
    const KELZAB_LIBFILE& entry = archive.GetEntry(i);
    // A stored name is at most 259 bytes, and each unit it became takes at
    // most three bytes again; a longer (changed) name goes the slow way.
    if (kelWideToUTF8(entry.name.GetText(), name, sizeof name))
      AppendShown(out, name, std::strlen(name));
    else
      out += Shown(EntryName(entry));
    AppendNumber(out, entry.offset);
    AppendNumber(out, entry.compressedSize);
    AppendNumber(out, entry.uncompressedSize);
    out.push_back('\n');
    if (out.size() >= (64 << 10)) {
      written = std::fwrite(out.data(), 1, out.size(), stdout) == out.size();
      out.clear();
    }
  }
  if (!written || (!out.empty() && std::fwrite(out.data(), 1, out.size(), stdout) != out.size()) ||
      std::fflush(stdout) != 0) {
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

// Writes entry `index` to `target` through a temporary file beside it, renamed
// into place only when the whole entry inflated soundly: a damaged entry leaves
// nothing, and memory does not grow with the entry's size.
bool ExtractEntry(const kelZABLibrary& archive, int index, const fs::path& target, std::string& problem) {
  std::string temporary = target.string() + ".zab-XXXXXX";
  const int fd = mkstemp(temporary.data());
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
  // mkstemp makes the file private; an extracted file gets the mode a new file would.
  const mode_t mask = umask(0);
  umask(mask);
  if (ok && fchmod(fd, 0666 & ~mask) != 0) {
    problem = std::string("cannot set its mode: ") + std::strerror(errno);
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    problem = std::string("cannot write: ") + std::strerror(errno);
    ok = false;
  }
  if (ok && std::rename(temporary.c_str(), target.c_str()) != 0) {
    problem = std::string("cannot put the file in place: ") + std::strerror(errno);
    ok = false;
  }
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

int Extract(const std::string& path, const std::string& folder) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  bool failed = ReportDirectoryProblems(archive, path);
  std::error_code error;
  fs::create_directories(folder, error);
  if (!fs::is_directory(folder, error)) {
    Complain("cannot create the folder " + Quoted(folder));
    return kFailure;
  }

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

  for (int i = 0; i < count; ++i) {
    if (refused[static_cast<size_t>(i)]) continue;
    const std::string name = EntryName(archive.GetEntry(i));
    const std::vector<std::string>& entryParts = parts[static_cast<size_t>(i)];
    fs::path target(folder);
    for (size_t k = 0; k + 1 < entryParts.size(); ++k) target /= entryParts[k];
    fs::create_directories(target, error);
    target /= entryParts.back();
    std::string problem;
    if (!ExtractEntry(archive, i, target, problem)) {
      Complain("cannot extract entry " + Quoted(name) + " to " + Quoted(target.string()) + ": " + problem);
      failed = true;
    }
  }
  return failed ? kFailure : kSuccess;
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
