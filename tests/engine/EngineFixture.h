// Shared set-up of the engine tests: a fresh temporary directory per test (also
// used as TMPDIR), archives written at test time with the real test plugins in
// them, a renderer over the null device, and readers for the error log, the
// loading bar and the temporary files left behind.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/vantErrorLog.h"
#include "app/vantRenderer.h"
#include "app/vantSetup.h"
#include "engine/vantDemo.h"
#include "foundation/kelUTF8.h"
#include "foundation/kelZABWriter.h"
#include "tests/plugins/TestLoaders.h"
#include "tests/support/ErrorLines.h"
#include "tests/support/vantNullDevice.h"
#include "tests/support/vantSilentWav.h"
#include "tests/support/vantTestFolder.h"

struct TestEntry {
  std::string name;   // stored name
  std::string bytes;  // content; "@plugin:NAME" packs the test plugin NAME
};

inline std::string TestPluginPath(const std::string& name) {
  return std::string(VANT_TEST_PLUGIN_DIR) + "/test_" + name + ".so";
}

class EngineTest : public ::testing::Test {
protected:
  void SetUp() override {
    folder.reset(new vantTestFolder("vant-engine-test"));
    ASSERT_FALSE(folder->root.empty());
    root = folder->root;
    tempDir = folder->tmp;
    const char* old = std::getenv("TMPDIR");
    hadTmpdir = old != nullptr;
    if (old) oldTmpdir = old;
    setenv("TMPDIR", tempDir.c_str(), 1);
    g_ErrorLog = kelString();

    renderer.reset(new vantRenderer);
    device = new vantNullDevice;
    renderer->SetDevice(device);
    VANT_SETUP setup;
    setup.windowMode = VANT_WINDOW_WINDOWED;
    ASSERT_TRUE(renderer->CreateDevice(setup));
    demo.reset(new vantDemo);
  }

  void TearDown() override {
    demo.reset();
    renderer.reset();
    g_ErrorLog = kelString();
    if (hadTmpdir)
      setenv("TMPDIR", oldTmpdir.c_str(), 1);
    else
      unsetenv("TMPDIR");
    folder.reset();
  }

  // Writes an archive holding vant.xml = `xml` and the entries; returns its path.
  std::u16string WriteArchive(const std::string& xml, const std::vector<TestEntry>& entries = {},
                              bool withDescription = true) {
    kelZABWriter writer;
    if (withDescription) {
      EXPECT_TRUE(writer.AddEntry("vant.xml", xml.data(), xml.size()));
    }
    for (const TestEntry& entry : entries) {
      std::string bytes = entry.bytes;
      if (bytes.compare(0, 8, "@plugin:") == 0) {
        bytes = vantReadFile(TestPluginPath(bytes.substr(8)));
        EXPECT_FALSE(bytes.empty()) << entry.bytes;
      }
      EXPECT_TRUE(writer.AddEntry(entry.name, bytes.data(), bytes.size())) << entry.name;
    }
    const std::string path = root + "/demo" + std::to_string(archives++) + ".zab";
    EXPECT_TRUE(writer.Write(path.c_str()));
    return kelUTF8ToUTF16(path.c_str());
  }

  // The names of the ZAB* files in the temporary directory.
  std::vector<std::string> TempFiles() const { return folder->TempFiles(); }

  // Every loading-screen progress drawn since the last ClearCalls, read back from
  // the bar rectangle (the second of the two rectangles of each screen).
  std::vector<float> BarValues() const {
    std::vector<float> values;
    const std::vector<vantNullCall> quads = device->GetCalls(VANT_CALL_DRAW_FLAT_QUAD);
    for (size_t i = 1; i < quads.size(); i += 2) {
      const float right = (quads[i].f[2] + 1.0f) / 2.0f;  // clip x back to unit x
      values.push_back((right - 0.10f) / 0.8f);
    }
    return values;
  }

  // Runs ReadProperties and Load on `archive`.
  bool LoadDemo(const std::u16string& archive) {
    if (!demo->ReadProperties(archive.c_str())) return false;
    return demo->Load(archive.c_str(), renderer.get());
  }

  std::unique_ptr<vantTestFolder> folder;
  std::string root;
  std::string tempDir;
  bool hadTmpdir = false;
  std::string oldTmpdir;
  int archives = 0;
  std::unique_ptr<vantRenderer> renderer;
  vantNullDevice* device = nullptr;  // owned by the renderer
  std::unique_ptr<vantDemo> demo;
};

// Element `<plugin file="NAME"/>` for each name.
inline std::string PluginElements(const std::vector<std::string>& files) {
  std::string xml;
  for (const std::string& file : files) xml += "<plugin file=\"" + file + "\" debug=\"x\"/>";
  return xml;
}

inline std::string Demo(const std::string& body) { return "<demo>" + body + "</demo>"; }

// Expects the loading-bar values `actual` to be `expected`, value for value.
inline void ExpectBar(const std::vector<float>& actual, const std::vector<float>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4f) << "bar value " << i;
}

// Number of loaded shared objects whose file lies under `dir`.
int LoadedFrom(const std::string& dir);
