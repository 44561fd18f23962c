// zab: packs, lists, prints, extracts and verifies .zab demo archives.
//
// Exit status: 0 on success, 1 on a failure, 2 on wrong usage.

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABFolder.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

namespace fs = std::filesystem;

namespace {

// main returns these as the exit status. UsageError is the source of 2; a command that was started
// gives 0 or 1.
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
    "\n"
    "Names are stored with backslashes between folders and underscores for spaces;\n"
    "cat looks NAME up as the player does (slashes and spaces are accepted).\n"
    "Exit status: 0 on success, 1 on a failure, 2 on wrong usage.\n";

// Messages go to standard error, which keeps the output of `list` and `cat` usable in a pipe.
void Complain(const std::string& message) { std::fprintf(stderr, "zab: %s\n", message.c_str()); }

int UsageError(const std::string& message) {
  Complain(message);
  std::fputs(kUsageText, stderr);
  return kUsage;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// Names are held as UTF-16 and leave here as UTF-8. SplitStoredName can search the result byte by
// byte, because no byte of a multibyte UTF-8 character equals a slash or backslash.
std::string EntryName(const KELZAB_LIBFILE& entry) { return kelUTF16ToUTF8(entry.name.GetText()); }

bool OpenArchive(kelZABLibrary& archive, const std::string& path) {
  std::error_code error;
  // With an error_code a missing path gives false instead of an exception, and a folder is turned
  // away before Open sees it.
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
    // Keeps the message short: of a 100-byte name the first 64 bytes and "..." are shown.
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
  // The size is found by seeking to the end; tellg gives -1 when that fails, which the check below
  // catches before the resize.
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  in.seekg(0, std::ios::beg);
  bytes.resize(static_cast<size_t>(size));
  // Reading fewer bytes than asked sets the stream's fail state, so a file that shrank since it
  // was measured counts as unreadable. An empty file succeeds without a read.
  if (size > 0 && !in.read(bytes.data(), size)) return false;
  return true;
}

// Works in three stages: list the folder, add every file to the writer, then write the archive. A
// failure in one stage returns before the next, so Write is reached only when every listed file
// was read and accepted.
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
  // Copied at once, because the calls that follow may change errno.
  const int listError = errno;
  bool ok = listed;
  if (!listed) Complain("cannot read the folder " + Quoted(folder) + ": " + std::strerror(listError));
  // The loop goes through all problems before giving up, so one run shows every one. Refused and
  // unreadable files stop the pack; a skipped one is only mentioned.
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

int List(const std::string& path) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    const KELZAB_LIBFILE& entry = archive.GetEntry(i);
    std::printf("%s %d %d %d\n", EntryName(entry).c_str(), entry.offset, entry.compressedSize,
                entry.uncompressedSize);
  }
  // Sends the listing out before the problems go to standard error, so the two keep their order on
  // a shared terminal.
  std::fflush(stdout);
  // The entries that could be read are listed even when the directory has problems, but the status
  // is then 1.
  return ReportDirectoryProblems(archive, path) ? kFailure : kSuccess;
}

int Cat(const std::string& path, const std::string& name) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  std::vector<unsigned char> bytes;
  std::string problem;
  // The bytes are printed only for a sound entry, so a damaged or absent one puts nothing on
  // standard output.
  switch (archive.CheckEntry(name.c_str(), &bytes, &problem)) {
    case kelZABEntryState::ABSENT:
      Complain(path + ": no entry " + Quoted(name));
      // A broken directory may be why the name was not found, so its problem is told as well.
      if (!archive.GetDirectoryProblem().empty()) Complain(path + ": " + archive.GetDirectoryProblem());
      return kFailure;
    case kelZABEntryState::DAMAGED:
      Complain(path + ": entry " + Quoted(name) + " is damaged: " + problem);
      return kFailure;
    case kelZABEntryState::SOUND:
      break;
  }
  // An empty entry skips fwrite and still succeeds. The flush is checked too, since a full disk
  // may show only when buffered bytes go out.
  if ((!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size()) ||
      std::fflush(stdout) != 0) {
    Complain("cannot write to standard output");
    return kFailure;
  }
  return kSuccess;
}

int Verify(const std::string& path) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  // Starts from the directory's state: one rejected line fails the archive even if every entry
  // inflates.
  bool damaged = ReportDirectoryProblems(archive, path);
  int sound = 0;
  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    std::string problem;
    // No buffer is passed, as only the verdict matters here.
    if (archive.CheckEntry(i, nullptr, &problem) == kelZABEntryState::SOUND) {
      ++sound;
    } else {
      Complain(path + ": entry " + Quoted(EntryName(archive.GetEntry(i))) + " is damaged: " + problem);
      damaged = true;
    }
  }
  if (damaged) return kFailure;
  // Reached only when no entry was damaged, so `sound` equals the entry count; an archive with no
  // entries and no problems reports 0.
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
  // Refused up front because the loop below drops empty parts: "a\" would otherwise become a file
  // named "a".
  if (name.back() == '/' || name.back() == '\\') {
    problem = "it names a folder, not a file";
    return false;
  }
  size_t start = 0;
  // For "a\.\b" (5 characters) the parts start at 0, 2 and 4: "a" is kept, "." is dropped, "b" is
  // kept, and start becomes 6, which ends the loop.
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    const std::string part = name.substr(start, end - start);
    // Only a whole part counts: "..a" passes, while "a\..\b" is refused even though it would stay
    // inside.
    if (part == "..") {
      problem = "it climbs out with '..'";
      return false;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = end + 1;
  }
  // A name such as "." leaves nothing. After a true result `parts` has at least one element, which
  // Extract relies on when it calls parts.back().
  if (parts.empty()) {
    problem = "it names no file";
    return false;
  }
  return true;
}

// A bad entry is reported and passed over, and the rest are still extracted; `failed` remembers it
// for the exit status.
int Extract(const std::string& path, const std::string& folder) {
  kelZABLibrary archive;
  if (!OpenArchive(archive, path)) return kFailure;
  bool failed = ReportDirectoryProblems(archive, path);
  std::error_code error;
  fs::create_directories(folder, error);
  // This test decides, not the error from the line before, so a folder that already exists is
  // fine.
  if (!fs::is_directory(folder, error)) {
    Complain("cannot create the folder " + Quoted(folder));
    return kFailure;
  }

  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    const std::string name = EntryName(archive.GetEntry(i));
    std::vector<std::string> parts;
    std::string problem;
    if (!SplitStoredName(name, parts, problem)) {
      Complain("refusing entry " + Quoted(name) + ": " + problem + ", which would land outside " + Quoted(folder));
      failed = true;
      continue;
    }
    std::vector<unsigned char> bytes;
    // The entry is inflated in full before its file is opened, so a damaged one neither creates a
    // file nor empties an existing one.
    if (archive.CheckEntry(i, &bytes, &problem) != kelZABEntryState::SOUND) {
      Complain(path + ": entry " + Quoted(name) + " is damaged: " + problem);
      failed = true;
      continue;
    }
    fs::path target(folder);
    // Stops before the last part, which is the file; with one part the target stays the folder
    // itself.
    for (size_t k = 0; k + 1 < parts.size(); ++k) target /= parts[k];
    // A failure here is not examined at once: the file then cannot be opened, and the check after
    // close reports it.
    fs::create_directories(target, error);
    target /= parts.back();
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (out) out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered and sets the fail state on error, so the one test
    // below covers opening, writing and closing.
    out.close();
    if (!out) {
      Complain("cannot write " + Quoted(target.string()) + " for entry " + Quoted(name));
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
  // Leaves out the program and the command: `zab cat X.zab NAME` has argc 4 and so 2 arguments.
  const int arguments = argc - 2;
  if (command == "pack" && arguments == 2) return Pack(argv[2], argv[3]);
  if (command == "list" && arguments == 1) return List(argv[2]);
  if (command == "cat" && arguments == 2) return Cat(argv[2], argv[3]);
  if (command == "extract" && arguments == 2) return Extract(argv[2], argv[3]);
  if (command == "verify" && arguments == 1) return Verify(argv[2]);
  // A known command gets here only with the wrong number of arguments, which deserves a different
  // message from an unknown one.
  if (command == "pack" || command == "list" || command == "cat" || command == "extract" || command == "verify")
    return UsageError("wrong number of arguments for " + Quoted(command));
  return UsageError("unknown command " + Quoted(command));
}
