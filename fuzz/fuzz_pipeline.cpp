// The whole load pipeline on arbitrary descriptions: each input is the vant.xml
// of an archive that also holds a few sound files (a PNG, a JPEG, a cube and a
// volume DDS, music at the right and at a wrong rate). The demo reads its
// properties and loads against a renderer over the null device with the
// built-in texture loader; a loaded demo precaches and renders two frames.
// A failed load must have said why, and no temporary file may outlive the demo.
#include <dirent.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABFormat.h"
#include "foundation/kelZABWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzFiles.h"
#include "tests/support/vantNullDevice.h"

namespace {

struct FixedEntry {
  std::string name;
  std::vector<unsigned char> block;
  size_t size;
};

std::vector<FixedEntry>& Fixed() {
  static std::vector<FixedEntry> entries;
  return entries;
}

std::string& TempDirectory() {
  static std::string dir;
  return dir;
}

void AddFixed(const std::string& name, const std::vector<uint8_t>& bytes) {
  Fixed().push_back({name, kelZABPackBlock(bytes.data(), bytes.size()), bytes.size()});
}

// The archive: header, vant.xml, the fixed entries, directory.
std::string BuildArchive(const uint8_t* xml, size_t size) {
  std::string bytes(KELZAB_HEADER_SIZE, '\0');
  std::string directory;
  auto add = [&](const std::string& name, const std::vector<unsigned char>& block, size_t inflated) {
    directory += name + " " + std::to_string(bytes.size()) + " " + std::to_string(block.size()) + " " +
                 std::to_string(inflated) + "\n";
    bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
  };
  add("vant.xml", kelZABPackBlock(xml, size), size);
  for (const FixedEntry& entry : Fixed()) add(entry.name, entry.block, entry.size);
  const std::vector<unsigned char> block = kelZABPackBlock(directory.data(), directory.size());
  unsigned char header[KELZAB_HEADER_SIZE];
  kelZABFillHeader(header, static_cast<int32_t>(bytes.size()), static_cast<int32_t>(block.size()),
                   static_cast<int32_t>(directory.size()));
  bytes.append(reinterpret_cast<const char*>(block.data()), block.size());
  bytes.replace(0, KELZAB_HEADER_SIZE, reinterpret_cast<const char*>(header), KELZAB_HEADER_SIZE);
  return bytes;
}

bool TempFilesLeft() {
  bool left = false;
  if (DIR* dir = opendir(TempDirectory().c_str())) {
    while (dirent* entry = readdir(dir))
      if (std::strncmp(entry->d_name, "ZAB", 3) == 0) left = true;
    closedir(dir);
  }
  return left;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  TempDirectory() = FuzzPrivateTempDirectory();
  AddFixed("image.png", FuzzPNG(8, 4, 4));
  AddFixed("gfx\\photo.jpg", FuzzJPEG(16, 8));
  AddFixed("cube.dds", FuzzDDS(4, 4, 1, 1, FUZZ_DDS_CUBE));
  AddFixed("volume.dds", FuzzDDS(4, 4, 2, 3, FUZZ_DDS_VOLUME));
  AddFixed("music.wav", FuzzWAV(44100, 2, 441));
  AddFixed("slow.wav", FuzzWAV(22050, 1, 100));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  static FuzzMemoryFile file;
  const std::string archive = BuildArchive(data, size);
  file.Set(archive.data(), archive.size());
  const std::u16string path = kelUTF8ToUTF16(file.Path().c_str());

  g_ErrorLog = kelString();
  {
    vantRenderer renderer;
    renderer.SetDevice(new vantNullDevice);
    VANT_SETUP setup;
    setup.windowMode = VANT_WINDOW_WINDOWED;
    if (!renderer.CreateDevice(setup)) __builtin_trap();
    vantDemo* demo = new vantDemo;
    const bool loaded = demo->ReadProperties(path.c_str()) && demo->Load(path.c_str(), &renderer);
    if (!loaded && g_ErrorLog.GetLength() == 0) __builtin_trap();  // a failure that says nothing
    if (loaded) {
      demo->Precache(0.0f, &renderer);
      demo->RenderFrame(0.0f, &renderer);
      demo->RenderFrame(1500.0f, &renderer);
    }
    // The player's order at the end of a run: named render targets, then the demo.
    renderer.ReleaseRenderTargets();
    delete demo;
  }
  if (TempFilesLeft()) __builtin_trap();
  g_ErrorLog = kelString();
  return 0;
}
