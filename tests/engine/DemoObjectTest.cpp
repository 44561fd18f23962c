// The demo object's identifiers, registries and resource-manager basics.
#include "tests/engine/EngineFixture.h"

namespace {

TEST(VantFUIDTest, ComparesUpToTheTerminatorAndKeepsAtMost64Units) {
  vantFUID a(u"abc"), b(u"abc");
  // "abc" fills units 0 to 2 and its terminator unit 3, so the marks at 5 and 7 lie behind the
  // terminator. The buffers differ there, yet both ways of comparing must call the ids equal.
  a.GetBuffer()[5] = u'x';
  b.GetBuffer()[7] = u'y';
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(kelKeysEqual(a, b));
  EXPECT_FALSE(vantFUID(u"abc") == vantFUID(u"abcd"));
  EXPECT_FALSE(vantFUID(u"abc") == vantFUID(u"ABC"));

  const std::u16string long70(70, u'q');
  const vantFUID cut(long70.c_str());
  EXPECT_EQ(std::u16string(cut.GetText()), long70.substr(0, 64));
  vantFUID full;
  // With every unit set, only the limit of 64 can end the copy's text.
  for (int i = 0; i < vantFUID::kUnits; ++i) full.GetBuffer()[i] = u'z';  // no terminator at all
  const vantFUID copy(full);
  EXPECT_EQ(std::u16string(copy.GetText()), std::u16string(64, u'z'));
}

TEST(VantDemoTest, RegistriesLookUpByIdAndGetAddsANullEntry) {
  vantDemo demo;
  EXPECT_EQ(demo.GetErrorLog(), &g_ErrorLog);
  auto& loaders = demo.GetResourceLoaders();
  EXPECT_FALSE(loaders.Contains(vantFUID(u"texture")));
  EXPECT_EQ(loaders.GetCount(), 0);
  // Contains leaves the registry empty, while Get files a null under the missing id, so the count
  // goes from 0 to 1.
  EXPECT_EQ(loaders.Get(vantFUID(u"texture")), nullptr);
  EXPECT_EQ(loaders.GetCount(), 1);
  EXPECT_EQ(demo.GetWidth(), 1280);
  EXPECT_EQ(demo.GetHeight(), 720);
  EXPECT_EQ(demo.GetOutputResource(), nullptr);
}

}  // namespace
