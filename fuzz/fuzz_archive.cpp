// The archive reader on arbitrary files: open, list, and read every entry both
// as the player does (GetEntrySize + 1 zeroed bytes, ReadEntry) and as the
// tools do (CheckEntry), then once more from the cache.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/kelUTF8.h"
#include "foundation/kelZABLibrary.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzMemoryFile file;
  file.Set(data, size);

  kelZABLibrary archive;
  if (!archive.Open(file.Path().c_str())) __builtin_trap();  // the file exists: Open must succeed
  (void)archive.GetDirectoryProblem();
  (void)archive.GetRejectedLines();

  for (int i = 0; i < archive.GetEntryCount(); ++i) {
    const std::string name = kelUTF16ToUTF8(archive.GetEntry(i).name.GetText());
    const int entrySize = archive.GetEntrySize(name.c_str());
    if (entrySize < 0) continue;  // a name that does not survive the round trip through normalising
    std::vector<unsigned char> bytes(static_cast<size_t>(entrySize) + 1, 0);
    const bool read = archive.ReadEntry(name.c_str(), bytes.data());
    std::vector<unsigned char> checked;
    std::string problem;
    const kelZABEntryState state = archive.CheckEntry(i, &checked, &problem);
    // The tools' streamed reading must judge the entry as the whole-buffer check does.
    std::vector<unsigned char> streamed;
    const kelZABEntryState streamedState = archive.StreamEntry(
        i,
        [&streamed](const unsigned char* piece, size_t count) {
          streamed.insert(streamed.end(), piece, piece + count);
          return true;
        },
        nullptr);
    if (streamedState != state || (state == kelZABEntryState::SOUND && streamed != checked)) __builtin_trap();
    if (state == kelZABEntryState::SOUND && read) {
      // A sound entry reads as exactly the bytes that CheckEntry inflated.
      if (archive.GetEntrySize(name.c_str()) != static_cast<int>(checked.size())) __builtin_trap();
      if (!checked.empty() && std::memcmp(bytes.data(), checked.data(), checked.size()) != 0) __builtin_trap();
    }
    // The second read comes from the cache and must fit the size reported now.
    const int cachedSize = archive.GetEntrySize(name.c_str());
    std::vector<unsigned char> again(static_cast<size_t>(cachedSize > 0 ? cachedSize : 0) + 1, 0);
    archive.ReadEntry(name.c_str(), again.data());
  }
  // Names that are not there, and a null destination for them.
  if (archive.GetEntrySize("vant.xml/missing") != -1) __builtin_trap();
  archive.ReadEntry("vant.xml/missing", nullptr);
  return 0;
}
