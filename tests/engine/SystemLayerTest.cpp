// Temporary files and dynamic libraries of the system layer.
#include <sys/stat.h>

#include "platform/system/vantLibrary.h"
#include "platform/system/vantTempFile.h"
#include "tests/engine/EngineFixture.h"

namespace {

TEST_F(EngineTest, TemporaryFilesAreOwnerOnlyInTmpdirAndRemovable) {
  std::string path;
  ASSERT_TRUE(vantWriteTempFile("ZAB", "hello", 5, path));
  // The compared length is the directory plus the four characters of "/ZAB", so whatever follows
  // that prefix in the file name is left open.
  EXPECT_EQ(path.compare(0, tempDir.size() + 4, tempDir + "/ZAB"), 0) << path;
  EXPECT_EQ(vantReadFile(path), "hello");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and leaves the permissions: read and write for
  // the owner, nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_TRUE(vantRemoveTempFile(path));
  EXPECT_TRUE(TempFiles().empty());

  setenv("TMPDIR", (root + "/no-such-dir").c_str(), 1);
  // path still holds the name of the file removed above, so the check that it is empty shows that
  // a failed write clears it.
  EXPECT_FALSE(vantWriteTempFile("ZAB", "x", 1, path));
  EXPECT_TRUE(path.empty());
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(vantTempDirectory(), "/tmp");
}

TEST(VantLibraryTest, OpensLooksUpAndRefusesAnEmptyPath) {
  EXPECT_EQ(vantLibraryOpen(""), nullptr);  // dlopen would hand out the program itself
  EXPECT_FALSE(vantLibraryError().empty());
  EXPECT_EQ(vantLibraryOpen("/nonexistent/lib.so"), nullptr);

  void* library = vantLibraryOpen(TestPluginPath("zero"));
  ASSERT_NE(library, nullptr) << vantLibraryError();
  auto version = reinterpret_cast<int (*)()>(vantLibrarySymbol(library, "GetRuntimeVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(vantLibrarySymbol(library, "NoSuchExport"), nullptr);
  vantLibraryClose(library);
}

}  // namespace
