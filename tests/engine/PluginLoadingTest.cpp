// Plugin loading with real plugin libraries packed into real archives.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include "tests/engine/EngineFixture.h"

int LoadedFrom(const std::string& dir) {
  struct Search {
    std::string prefix;
    int count;
  } search{dir + "/", 0};
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) {
        Search* s = static_cast<Search*>(data);
        if (info->dlpi_name && std::string(info->dlpi_name).compare(0, s->prefix.size(), s->prefix) == 0) ++s->count;
        return 0;
      },
      &search);
  return search.count;
}

namespace {

// Where plugins are loaded from: the descriptors of their memory files.
const std::string kMemoryFiles = "/proc/self/fd";

bool Registered(vantDemo& demo, const char16_t* id) { return demo.GetResourceLoaders().Contains(vantFUID(id)); }

const char* CallLog(const VANT_PLUGIN& plugin) {
  auto log = reinterpret_cast<const char* (*)()>(dlsym(plugin.module, "TestCallLog"));
  return log ? log() : "";
}

TEST_F(EngineTest, WithoutPluginsTheTextureLoaderIsStillRegistered) {
  ASSERT_TRUE(LoadDemo(WriteArchive(Demo(""))));
  EXPECT_TRUE(Registered(*demo, u"texture"));
  EXPECT_EQ(demo->GetResourceLoaders().GetCount(), 1);
  EXPECT_EQ(demo->GetPlugins().GetCount(), 0);
  EXPECT_TRUE(ErrorLines().empty());
}

// Each failing plugin gives exactly its message chain, stops the load before the
// resources stage (whose missing loader would add a line), and leaves neither
// a temporary file nor a loaded library behind, even while the demo lives on.
TEST_F(EngineTest, FailingPluginsGiveTheirMessageChainAndLeaveNothingBehind) {
  struct Case {
    const char* plugins;     // the plugin elements
    std::string entryBytes;  // content of "p.so" in the archive
    std::vector<std::string> log;
  };
  const std::string stage = "[demo] Unable to load demo plugins";
  const std::vector<Case> cases = {
      {"<plugin debug='x'/>", "",
       {"[demo] Unable to load plugin: ''", "[demo] Unable to load plugin: ''", stage}},
      {"<plugin file='absent.so'/>", "",
       {"[demo] Unable to load plugin: 'absent.so'", "[demo] Unable to load plugin: 'absent.so'", stage}},
      {"<plugin file='p.so'/>", "@plugin:version2",
       {"[demo] Plugin library 'p.so' is the wrong runtime version", "[demo] Unable to load plugin: 'p.so'", stage}},
      {"<plugin file='p.so'/>", "@plugin:noversion",
       {"[demo] Plugin library 'p.so' has no 'GetRuntimeVersion' export",
        "[demo] Plugin library 'p.so' is the wrong runtime version", "[demo] Unable to load plugin: 'p.so'", stage}},
      {"<plugin file='p.so'/>", "@plugin:nullloader",
       {"[demo] Plugin library 'p.so' gave no resource loader 1", "[demo] Unable to load plugin: 'p.so'", stage}},
      {"<plugin file='p.so'/>", "@plugin:noload",
       {"[demo] Plugin library 'p.so' has no 'LoadEffectLoader'", "[demo] Unable to load plugin: 'p.so'", stage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugins + (" " + c.entryBytes));
    g_ErrorLog = kelString();
    demo.reset(new vantDemo);
    std::vector<TestEntry> entries;
    if (!c.entryBytes.empty()) entries.push_back({"p.so", c.entryBytes});
    const std::string body = std::string(c.plugins) + "<resource loaderfuid='never' index='0' file='x'/>";
    EXPECT_FALSE(LoadDemo(WriteArchive(Demo(body), entries)));
    EXPECT_EQ(ErrorLines(), c.log);
    EXPECT_TRUE(TempFiles().empty());
    EXPECT_EQ(LoadedFrom(kMemoryFiles), 0);
    EXPECT_EQ(demo->GetPlugins().GetCount(), 0);
    EXPECT_EQ(demo->GetResourceLoaders().GetCount(), 1);  // the texture loader alone
    EXPECT_EQ(demo->GetEffectLoaders().GetCount(), 0);
  }
}

// The dynamic loader's own reason comes first, in the log.
TEST_F(EngineTest, BytesThatAreNoLibraryAreReportedWithThePathTheyWereOpenedBy) {
  EXPECT_FALSE(LoadDemo(WriteArchive(Demo("<plugin file='junk.so'/>"), {{"junk.so", "not a shared object"}})));
  const std::vector<std::string> log = ErrorLines();
  ASSERT_EQ(log.size(), 5u);
  const std::string head = "[demo] Unable to load library from temporary location: '" + kMemoryFiles + "/";
  ASSERT_EQ(log[1].compare(0, head.size(), head), 0) << log[1];
  EXPECT_EQ(log[1].back(), '\'');
  const size_t pathAt = head.size() - kMemoryFiles.size() - 1;
  const std::string path = log[1].substr(pathAt, log[1].size() - 1 - pathAt);  // between the quotes
  EXPECT_EQ(log[0], "[demo] Dynamic loader: " + path + ": file too short");
  EXPECT_EQ(log[2], "[demo] Unable to load library for plugin: 'junk.so'");
  EXPECT_EQ(log[3], "[demo] Unable to load plugin: 'junk.so'");
  EXPECT_EQ(log[4], "[demo] Unable to load demo plugins");
  EXPECT_TRUE(TempFiles().empty());
}

TEST_F(EngineTest, CountsAreAskedBeforeEveryLoaderAndEachLoaderIsRegisteredOnce) {
  ASSERT_TRUE(LoadDemo(WriteArchive(Demo(PluginElements({"two.so", "zero.so"})),
                                    {{"two.so", "@plugin:two"}, {"zero.so", "@plugin:zero"}})));
  ASSERT_EQ(demo->GetPlugins().GetCount(), 2);
  EXPECT_STREQ(CallLog(demo->GetPlugins()[0]), "count count load0 info count load1 info count ");

  // texture, two.a and the 70-character id cut to its first 64 characters; the
  // zero plugin is accepted without loaders and "two" has no effect-loader exports.
  auto& loaders = demo->GetResourceLoaders();
  ASSERT_EQ(loaders.GetCount(), 3);
  EXPECT_TRUE(Registered(*demo, u"two.a"));
  const std::u16string id70 = u"0123456789012345678901234567890123456789012345678901234567890123456789";
  EXPECT_EQ(std::u16string(loaders.KeyAt(2).GetText()), id70.substr(0, 64));
  EXPECT_EQ(demo->GetEffectLoaders().GetCount(), 0);
  const VANT_PLUGIN& two = demo->GetPlugins()[0];
  EXPECT_NE(two.getNumberOfResourceLoaders, nullptr);
  EXPECT_NE(two.loadResourceLoader, nullptr);
  EXPECT_EQ(two.getNumberOfEffectLoaders, nullptr);
  EXPECT_EQ(two.loadEffectLoader, nullptr);
  EXPECT_EQ(std::string(kelUTF16ToUTF8(two.debug.GetText())), "x");
}

TEST_F(EngineTest, APluginLoaderNamedTextureReplacesTheBuiltInOne) {
  // The built-in loader could not decode these bytes; the plugin's loader takes any file.
  const std::string body = PluginElements({"t.so"}) + "<resource loaderfuid='texture' index='0' file='pic.png'/>";
  ASSERT_TRUE(LoadDemo(WriteArchive(Demo(body), {{"t.so", "@plugin:texture"}, {"pic.png", "not an image"}})));
  EXPECT_EQ(demo->GetResourceLoaders().GetCount(), 1);
  vantResource* resource = demo->GetResourceData().Get(0).resource;
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(static_cast<TestResource*>(resource)->initializeCalls, 1);
}

TEST_F(EngineTest, AFailingPluginKeepsEarlierPluginsAndStopsTheRest) {
  const std::string body = PluginElements({"blob.so", "v2.so", "chain.so"});
  EXPECT_FALSE(LoadDemo(WriteArchive(
      Demo(body), {{"blob.so", "@plugin:blob"}, {"v2.so", "@plugin:version2"}, {"chain.so", "@plugin:chain"}})));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[demo] Plugin library 'v2.so' is the wrong runtime version",
                                                    "[demo] Unable to load plugin: 'v2.so'",
                                                    "[demo] Unable to load demo plugins"}));
  EXPECT_TRUE(Registered(*demo, u"blob"));
  EXPECT_TRUE(demo->GetEffectLoaders().Contains(vantFUID(u"fx")));
  EXPECT_FALSE(Registered(*demo, u"chain"));
  EXPECT_EQ(demo->GetPlugins().GetCount(), 1);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(LoadedFrom(kMemoryFiles), 1);

  demo.reset();
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(LoadedFrom(kMemoryFiles), 0);
}

TEST_F(EngineTest, EveryPluginIsLoadedFromItsOwnMemoryFileUntilTheDemoGoes) {
  // The same library twice: two memory files, two loads; the second registration wins.
  ASSERT_TRUE(LoadDemo(WriteArchive(Demo(PluginElements({"blob.so", "blob.so"})), {{"blob.so", "@plugin:blob"}})));
  ASSERT_EQ(demo->GetPlugins().GetCount(), 2);
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_EQ(LoadedFrom(kMemoryFiles), 2);
  EXPECT_EQ(demo->GetResourceLoaders().GetCount(), 2);
  for (int i = 0; i < 2; ++i) {
    const std::string path = kelUTF16ToUTF8(demo->GetPlugins()[i].tempPath.GetText());
    EXPECT_EQ(path.compare(0, kMemoryFiles.size() + 1, kMemoryFiles + "/"), 0) << path;
    char target[256] = {};
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0) << path;
    EXPECT_EQ(std::string(target).compare(0, 11, "/memfd:ZAB "), 0) << target;
    EXPECT_NE(demo->GetPlugins()[i].module, nullptr);
  }
  EXPECT_NE(demo->GetPlugins()[0].tempPath, demo->GetPlugins()[1].tempPath);

  demo.reset();
  EXPECT_EQ(LoadedFrom(kMemoryFiles), 0);
}

// One demo after another in the same process: every library is loaded afresh,
// never taken for one loaded earlier under the same descriptor path.
TEST_F(EngineTest, ALaterDemoGetsItsOwnLibrariesAndNeedsNoTemporaryFolder) {
  setenv("TMPDIR", (root + "/no-such-dir").c_str(), 1);  // memory files need no folder
  for (const char* plugin : {"blob", "two", "blob"}) {
    SCOPED_TRACE(plugin);
    demo.reset(new vantDemo);
    ASSERT_TRUE(LoadDemo(WriteArchive(Demo(PluginElements({"p.so"})), {{"p.so", std::string("@plugin:") + plugin}})));
    EXPECT_EQ(Registered(*demo, u"blob"), std::string(plugin) == "blob");
    EXPECT_EQ(Registered(*demo, u"two.a"), std::string(plugin) == "two");
  }
}

}  // namespace
