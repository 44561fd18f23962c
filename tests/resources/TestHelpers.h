// Shared pieces of the resource tests: a renderer over the null device, a
// demo archive written to a temporary file, and a resource manager that hands
// the archive to the texture loader.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "foundation/kelXMLNode.h"
#include "foundation/kelZABLibrary.h"
#include "foundation/kelZABWriter.h"
#include "plugin/IvantResourceManager.h"
#include "tests/support/TestManager.h"
#include "tests/support/vantNullDevice.h"

// A renderer whose device is a null device, created for the given back buffer
// and content size.
struct NullRenderer {
  NullRenderer(int width = 1280, int height = 720, int contentWidth = 1280, int contentHeight = 720)
      : device(new vantNullDevice) {
    renderer.SetDevice(device);
    VANT_SETUP setup;
    setup.width = width;
    setup.height = height;
    setup.contentWidth = contentWidth;
    setup.contentHeight = contentHeight;
    setup.windowMode = 0;
    created = renderer.CreateDevice(setup);
    device->ClearCalls();
  }

  vantRenderer renderer;
  vantNullDevice* device;  // owned by the renderer
  bool created;
};

// An archive with the given (stored name, bytes) entries, opened for reading.
class TestArchive {
public:
  explicit TestArchive(const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    static int serial = 0;
    path = ::testing::TempDir() + "vant_resources_" + std::to_string(getpid()) + "_" + std::to_string(++serial) +
           ".zab";
    kelZABWriter writer;
    for (const auto& entry : entries)
      ok = writer.AddEntry(entry.first, entry.second.data(), entry.second.size()) && ok;
    ok = writer.Write(path.c_str()) && ok;
    ok = library.Open(path.c_str()) && ok;
  }
  ~TestArchive() { std::remove(path.c_str()); }

  kelZABLibrary library;
  std::string path;
  bool ok = true;
};

// The error log as UTF-8, for comparisons.
inline std::string ErrorLogText() {
  std::string out;
  for (int i = 0; i < g_ErrorLog.GetLength(); ++i) out += static_cast<char>(g_ErrorLog.GetText()[i]);
  return out;
}

// A wide text as ASCII (the tests' names are plain ASCII).
inline std::string Narrow(const char16_t* text) {
  std::string out;
  for (; text && *text; ++text) out += static_cast<char>(*text);
  return out;
}
inline std::string Narrow(const kelString& text) { return Narrow(text.GetText()); }
