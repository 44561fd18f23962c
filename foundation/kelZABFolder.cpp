/*
 * Walks a folder on disk and produces the ordered list of files an archive of it would hold,
 * together with a record for what was left out and why. kelZABListFolder resolves the root, fills
 * in a Walk and starts its recursive List, which appends to the caller's two vectors as it goes.
 * When the walk is over, a second pass moves files whose stored names clash from the list to the
 * problems. A failure below the top folder is reported through the problems, not the return value,
 * so a caller must look at both.
 */
#include "foundation/kelZABFolder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <system_error>

#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"

namespace fs = std::filesystem;

namespace {

// State shared by every level of one recursion. The two vectors belong to the caller and must be
// set before List runs.
struct Walk {
  fs::path root;  // canonical: the boundary that links must stay within
  fs::path skip;
  bool hasSkip = false;
  std::vector<KELZAB_FOLDER_FILE>* files;
  std::vector<KELZAB_FOLDER_PROBLEM>* problems;

  void Problem(KELZAB_FOLDER_PROBLEM::Kind kind, const fs::path& source, const std::string& stored,
               const std::string& why) {
    problems->push_back(KELZAB_FOLDER_PROBLEM{kind, source.string(), stored, why});
  }

  // Purely lexical, so both paths must already be canonical. With root /a/b, /a/b/c gives "c" and
  // passes, while /a/bc gives "../bc" and fails.
  bool Inside(const fs::path& target) const {
    const fs::path relative = target.lexically_relative(root);
    return !relative.empty() && *relative.begin() != "..";
  }

  // False only when `folder` cannot be listed.
  bool List(const fs::path& folder, const std::string& storedPrefix, const std::string& relativePrefix) {
    std::error_code error;
    std::vector<fs::directory_entry> children;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      children.push_back(*it);
    if (error) {
      Problem(KELZAB_FOLDER_PROBLEM::UNREADABLE, folder, storedPrefix, error.message());
      errno = error.value();
      return false;
    }
    // Directory iteration has no defined order. Sorting uses the names on disk, before spaces are
    // replaced, so "a b" precedes "a_b".
    std::sort(children.begin(), children.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
      return a.path().filename().string() < b.path().filename().string();
    });

    for (const fs::directory_entry& child : children) {
      const std::string part = child.path().filename().string();
      const std::string relative = relativePrefix.empty() ? part : relativePrefix + "/" + part;
      // Tested before folders are entered, so a folder with such a name is left out with
      // everything below it.
      if (part.find('\\') != std::string::npos) {
        Problem(KELZAB_FOLDER_PROBLEM::REFUSED, child.path(), std::string(),
                "a backslash in a file name would read as a folder separator");
        continue;
      }
      std::string storedPart = part;
      std::replace(storedPart.begin(), storedPart.end(), ' ', '_');
      const std::string stored = storedPrefix.empty() ? storedPart : storedPrefix + "\\" + storedPart;

      // Does not follow links, so a link to a folder is never entered and a cycle of links cannot
      // trap the recursion.
      const fs::file_status link = child.symlink_status(error);
      if (!error && fs::is_directory(link)) {
        // The result can be ignored: a subfolder that fails has recorded its own problem, and its
        // siblings are still listed.
        List(child.path(), stored, relative);
        continue;
      }
      // Follows links, so a link to a folder or to nothing ends here as skipped.
      const fs::file_status target = child.status(error);
      if (error || !fs::is_regular_file(target)) {
        Problem(KELZAB_FOLDER_PROBLEM::SKIPPED, child.path(), stored, "not a regular file");
        continue;
      }
      if (fs::is_symlink(link)) {
        // A link may share a file kept elsewhere in the folder, never bring in
        // one from outside it: a downloaded demo folder must not read ~/.ssh.
        const fs::path resolved = fs::canonical(child.path(), error);
        if (error || !Inside(resolved)) {
          Problem(KELZAB_FOLDER_PROBLEM::SKIPPED, child.path(), stored, "a link leading out of the folder");
          continue;
        }
      }
      // Compares the files themselves, not their paths, so the archive is recognised however
      // `skip` is spelled.
      if (hasSkip && fs::equivalent(child.path(), skip, error)) continue;  // the archive being written
      std::string problem;
      // Checks the whole stored path, since its length grows with each folder level.
      if (!kelZABIsStorableName(stored, &problem)) {
        Problem(KELZAB_FOLDER_PROBLEM::REFUSED, child.path(), stored, problem);
        continue;
      }
      const uintmax_t size = fs::file_size(child.path(), error);
      if (error) {
        Problem(KELZAB_FOLDER_PROBLEM::UNREADABLE, child.path(), stored, error.message());
        continue;
      }
      // Holds even when the configured limit is higher: 2147483646 bytes pass, one more is
      // refused, leaving room for the reader's extra zero byte.
      if (size > static_cast<uintmax_t>(INT32_MAX - 1)) {
        Problem(KELZAB_FOLDER_PROBLEM::REFUSED, child.path(), stored, "the file is larger than an archive can hold");
        continue;
      }
      if (static_cast<long long>(size) > kelZABLibrary::GetEntrySizeLimit()) {
        Problem(KELZAB_FOLDER_PROBLEM::REFUSED, child.path(), stored,
                "the file has " + std::to_string(size) + " bytes, more than the limit of " +
                    std::to_string(kelZABLibrary::GetEntrySizeLimit()) +
                    " bytes for one entry (VANT_ZAB_MAX_ENTRY_SIZE sets it)");
        continue;
      }
      files->push_back(KELZAB_FOLDER_FILE{stored, relative, child.path().string(), static_cast<long long>(size)});
    }
    return true;
  }
};

}  // namespace

bool kelZABListFolder(const std::string& folder, const std::string& skip, std::vector<KELZAB_FOLDER_FILE>& files,
                      std::vector<KELZAB_FOLDER_PROBLEM>& problems) {
  files.clear();
  problems.clear();
  Walk walk;
  std::error_code error;
  walk.root = fs::canonical(folder, error);
  if (error) {
    errno = error.value();
    return false;
  }
  walk.hasSkip = !skip.empty() && fs::exists(skip, error);
  walk.skip = skip;
  walk.files = &files;
  walk.problems = &problems;
  // Walks `folder` as given, not the canonical root, so the reported paths keep the caller's
  // spelling.
  if (!walk.List(folder, std::string(), std::string())) return false;

  // Two files that store under one name ("a b" and "a_b") would silently replace
  // each other in the archive: both are refused.
  std::map<std::string, size_t> first;
  std::vector<bool> collides(files.size(), false);
  for (size_t i = 0; i < files.size(); ++i) {
    const auto placed = first.emplace(files[i].storedName, i);
    // For "a b" at 0 and "a_b" at 1, the second emplace fails and finds 0, so both are marked.
    // Files in folders "x y" and "x_y" can clash likewise.
    if (!placed.second) collides[i] = collides[placed.first->second] = true;
  }
  std::vector<KELZAB_FOLDER_FILE> kept;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!collides[i]) {
      kept.push_back(files[i]);
      continue;
    }
    problems.push_back(KELZAB_FOLDER_PROBLEM{KELZAB_FOLDER_PROBLEM::REFUSED, files[i].source, files[i].storedName,
                                             "another file is stored under the same name " + files[i].storedName});
  }
  files.swap(kept);
  return true;
}
