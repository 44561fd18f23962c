// kelZABFolder: the files of a folder named as an archive stores them. `zab pack`
// packs exactly this list, and kelZABLibrary plays an unpacked folder from it, so
// a folder and its packed archive hold the same names, sizes, bytes and order.
#pragma once

#include <string>
#include <vector>

// One file that the folder contributes.
struct KELZAB_FOLDER_FILE {
  std::string storedName;  // the archive's form: backslashes between folders, underscores for spaces
  std::string relative;    // the path below the folder on disk, folders separated by '/'
  std::string source;      // the whole path on disk, for messages
  long long size = 0;      // bytes when the folder was listed
};

// A file or folder under the listed folder that gives no entry.
struct KELZAB_FOLDER_PROBLEM {
  enum Kind {
    REFUSED,     // the name or size cannot be stored: packing fails
    SKIPPED,     // not a regular file inside the folder (device, socket, link leading out): left out
    UNREADABLE,  // a folder whose listing failed: packing fails
  };
  Kind kind;
  std::string source;      // the path on disk
  std::string storedName;  // the name it would be stored under (may be empty)
  std::string problem;     // why
};

// Lists the regular files under `folder` depth first, each folder's names in
// byte order, skipping the file `skip` (the archive being written, may be empty).
// Symbolic links to files inside the folder are followed; links to folders and
// links leading out of the folder are skipped. False when `folder` itself cannot
// be listed (errno then says why).
bool kelZABListFolder(const std::string& folder, const std::string& skip, std::vector<KELZAB_FOLDER_FILE>& files,
                      std::vector<KELZAB_FOLDER_PROBLEM>& problems);
