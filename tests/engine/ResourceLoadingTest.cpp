// Resource enumeration, the initial loading with its loading bar, and GetResource.
#include "tests/engine/EngineFixture.h"

namespace {

// Builds one resource element as text. Without metadata the element closes itself; with it, a
// metadata child is added. The values go in unescaped, so a quote, an ampersand or an angle
// bracket in an argument would spoil the XML.
std::string Resource(const char* loader, int index, const char* file, const char* metadata = nullptr) {
  std::string xml = std::string("<resource loaderfuid='") + loader + "' index='" + std::to_string(index) +
                    "' file='" + file + "'";
  if (!metadata) return xml + "/>";
  return xml + "><metadata>" + metadata + "</metadata></resource>";
}

// These archive entries go with kPluginElements: the entries put the libraries into the archive,
// the elements make the demo load them. Loading follows element order, which is why 'blob' comes
// before 'chain' in the lists of registered loaders expected below.
const std::vector<TestEntry> kPlugins = {{"blob.so", "@plugin:blob"}, {"chain.so", "@plugin:chain"}};
const std::string kPluginElements = PluginElements({"blob.so", "chain.so"});

// The index is the one declared in the XML, not a position in the store. The cast is unchecked, so
// use this just for records loaded by a test plugin, never for one made by the built-in texture
// loader. A record that has not loaded gives null.
TestResource* Loaded(vantDemo& demo, int index) {
  return static_cast<TestResource*>(demo.GetResourceData().Get(index).resource);
}

// Two plugins, chained files declared before and after the file they name, one
// loader reporting its own progress: the whole pipeline and its loading bar.
TEST_F(EngineTest, LoadsTwoPluginsAndChainedResourcesWithTheLoadingBar) {
  // Record 0 asks for late.bin, declared after it as record 3; record 4 asks for early.bin, loaded
  // before it as record 1. Both directions have to end in the declared record.
  const std::string body = kPluginElements + Resource("chain", 0, "c.chain") + Resource("blob", 1, "early.bin") +
                           Resource("blob", 2, "p.bin", "meta2") + Resource("blob", 3, "late.bin", "meta3") +
                           Resource("chain", 4, "d.chain");
  std::vector<TestEntry> entries = kPlugins;
  // The content steers the test loaders: "chain:" followed by a name requests that file during the
  // load, and "progress" reports progress from within it.
  entries.insert(entries.end(), {{"c.chain", "chain:late.bin"},
                                 {"early.bin", "e"},
                                 {"p.bin", "progress"},
                                 {"late.bin", "l"},
                                 {"d.chain", "chain:early.bin"}});
  ASSERT_TRUE(LoadDemo(WriteArchive(Demo(body), entries)));
  EXPECT_TRUE(ErrorLines().empty());

  // Five records: record i loads with band start i/5*0.8; p.bin reports 0.5 of
  // its step; late.bin was loaded by c.chain and is skipped.
  ExpectBar(BarValues(), {0.0f, 0.0f, 0.0f, 0.16f, 0.32f, 0.40f, 0.64f, 0.8f, 0.8f, 1.0f, 1.0f});
  // After a complete load the band is the whole bar again. The resource stage by itself leaves it
  // 0.8 wide, as the test without resources shows.
  EXPECT_EQ(demo->GetBandStart(), 0.0f);
  EXPECT_EQ(demo->GetBandWidth(), 1.0f);

  ASSERT_EQ(demo->GetResourceData().GetCount(), 5);
  // Equal pointers prove that a request for a declared file shares that record's resource instead
  // of loading a second copy.
  EXPECT_EQ(Loaded(*demo, 0)->inner, Loaded(*demo, 3));
  EXPECT_EQ(Loaded(*demo, 4)->inner, Loaded(*demo, 1));
  // late.bin came through secondary loading: not initialised, metadata not handed over.
  EXPECT_EQ(Loaded(*demo, 3)->initializeCalls, 0);
  EXPECT_EQ(Loaded(*demo, 3)->metadata.GetLength(), 0);
  // The metadata is still in the record because the secondary load did not take it; for p.bin
  // below, the move leaves the record's text empty.
  EXPECT_EQ(demo->GetResourceData().Get(3).metadata, kelString(u"meta3"));
  // p.bin: initialised once, its metadata moved into the resource.
  EXPECT_EQ(Loaded(*demo, 2)->initializeCalls, 1);
  EXPECT_EQ(Loaded(*demo, 2)->metadata, kelString(u"meta2"));
  EXPECT_EQ(demo->GetResourceData().Get(2).metadata.GetLength(), 0);
  EXPECT_EQ(demo->GetPlugins().GetCount(), 2);
  EXPECT_TRUE(TempFiles().empty());  // the plugins were loaded from memory

  // Clearing the recorded calls leaves just the next draw to check. With the band at start 0 and
  // width 1, progress 0.5 is drawn as 0 + 0.5 * 1 = 0.5.
  device->ClearCalls();
  demo->SetLoadingProgress(renderer.get(), 0.5f);
  ExpectBar(BarValues(), {0.5f});

  demo.reset();
  EXPECT_TRUE(TempFiles().empty());
}

// Messages run from the innermost cause outwards: the loader's own "[test]" line, the engine's
// line for that file, then the line of the stage that stopped.
TEST_F(EngineTest, FailingResourceStagesGiveTheirMessageChain) {
  struct Case {
    std::string resources;
    std::vector<std::string> log;
  };
  const std::string enumerate = "[demo] Unable to enumerate demo resources";
  const std::string load = "[demo] Unable to load demo resources";
  // 63 characters, the part of a declared loader id that is kept. The case using it appends 7
  // more, and the messages must show the id without them.
  const std::string id63 = "012345678901234567890123456789012345678901234567890123456789012";
  // The first failing record ends its stage, so 'alsonope' is not mentioned. A near miss such as
  // 'chian' gets a suggestion in place of the list of loaders. No case packs gone.bin, which makes
  // a request for it fail inside the loader. "chain:" passes that failure on to its own file,
  // while "try:" lets its file load all the same.
  const std::vector<Case> cases = {
      {Resource("nope", 0, "a.bin") + Resource("alsonope", 1, "b.bin"),
       {"[demo] No resource loader is registered as 'nope'; registered: 'texture', 'blob', 'chain', 'failing'",
        "[demo] Resource-loader for plugin missing: 'nope'", enumerate}},
      {Resource("chian", 0, "a.bin"),
       {"[demo] No resource loader is registered as 'chian'; did you mean 'chain'?",
        "[demo] Resource-loader for plugin missing: 'chian'", enumerate}},
      {Resource((id63 + "3456789").c_str(), 0, "a.bin"),
       {"[demo] No resource loader is registered as '" + id63 + "'; registered: 'texture', 'blob', 'chain', 'failing'",
        "[demo] Resource-loader for plugin missing: '" + id63 + "'", enumerate}},
      {Resource("failing", 0, "a.bin"),
       {"[test] Cannot decode: 'a.bin'", "[demo] Initial resource loading for plugin failed: 'a.bin'", load}},
      {Resource("blob", 0, "a.bin") + Resource("blob", 1, "gone.bin"),
       {"[test] No such file: 'gone.bin'", "[demo] Initial resource loading for plugin failed: 'gone.bin'", load}},
      {Resource("chain", 0, "c.chain"),
       {"[test] No such file: 'gone.bin'", "[demo] Automatic resource loading for plugin failed: 'gone.bin'",
        "[demo] Initial resource loading for plugin failed: 'c.chain'", load}},
      // The automatic record that failed while t.chain loaded is reached by the
      // walk and tried once more.
      {Resource("chain", 0, "t.chain"),
       {"[test] No such file: 'gone.bin'", "[demo] Automatic resource loading for plugin failed: 'gone.bin'",
        "[test] No such file: 'gone.bin'", "[demo] Initial resource loading for plugin failed: 'gone.bin'", load}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    // The log is global and the device outlives the demo, so both are emptied here; records and
    // loaders belong to the demo, which is replaced.
    g_ErrorLog = kelString();
    device->ClearCalls();
    demo.reset(new vantDemo);
    std::vector<TestEntry> entries = kPlugins;
    entries.insert(entries.end(), {{"failing.so", "@plugin:failing"},
                                   {"a.bin", "a"},
                                   {"c.chain", "chain:gone.bin"},
                                   {"t.chain", "try:gone.bin"}});
    const std::string body = PluginElements({"blob.so", "chain.so", "failing.so"}) + c.resources;
    EXPECT_FALSE(LoadDemo(WriteArchive(Demo(body), entries)));
    EXPECT_EQ(ErrorLines(), c.log);
    const std::vector<float> bar = BarValues();
    // Cases that end in the load message got past enumeration, and there the bar finishes at 0.8
    // even though loading failed. The emptiness check has to come first, since back() on an empty
    // vector is undefined.
    if (c.log.back() == load) {
      ASSERT_FALSE(bar.empty());
      EXPECT_NEAR(bar.back(), 0.8f, 1e-4f);
    }
    demo.reset();
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A resource that asks for itself while it loads, directly or through another,
// fails that request with a line naming the cycle (it once recursed until the
// stack overflowed); requests nest at most 32 deep. Each failed request then
// gives its usual message.
TEST_F(EngineTest, ResourcesAskingForThemselvesFailTheRequestNamingTheCycle) {
  const std::string load = "[demo] Unable to load demo resources";
  std::vector<TestEntry> chain;  // d0.bin asks for d1.bin, ..., d39.bin
  for (int i = 0; i < 40; ++i) chain.push_back({"d" + std::to_string(i) + ".bin", "chain:d" + std::to_string(i + 1) + ".bin"});
  // d0.bin to d31.bin are the 32 nested loads, so the request for d32.bin is refused. The failure
  // then unwinds from 32 down to 1 as automatic loads, and d0.bin, the declared one, fails as the
  // initial load: 1 + 32 + 2 = 35 lines.
  std::vector<std::string> deep = {"[demo] Resource requests nested more than 32 deep at: 'd32.bin'"};
  for (int i = 32; i >= 1; --i) deep.push_back("[demo] Automatic resource loading for plugin failed: 'd" + std::to_string(i) + ".bin'");
  deep.insert(deep.end(), {"[demo] Initial resource loading for plugin failed: 'd0.bin'", load});
  struct Case {
    const char* name;
    std::string resources;
    std::vector<TestEntry> files;
    std::vector<std::string> log;
  };
  // The wording tells how a file was reached: "Initial" by the walk over the records, "Secondary"
  // by a request that found a record, "Automatic" by a request for an undeclared file. In the
  // third case c.bin's request for itself is still "Automatic", though c.bin is already loading.
  // The blob loader follows "chain:" too, so the content decides, not the loader id.
  const std::vector<Case> cases = {
      {"itself", Resource("blob", 0, "a.bin"), {{"a.bin", "chain:a.bin"}},
       {"[demo] Resource asks for itself while it loads: 'a.bin' -> 'a.bin'",
        "[demo] Secondary resource loading for plugin failed: 'a.bin'",
        "[demo] Initial resource loading for plugin failed: 'a.bin'", load}},
      {"through an undeclared file", Resource("blob", 0, "a.bin"), {{"a.bin", "chain:b.bin"}, {"b.bin", "chain:a.bin"}},
       {"[demo] Resource asks for itself while it loads: 'a.bin' -> 'b.bin' -> 'a.bin'",
        "[demo] Secondary resource loading for plugin failed: 'a.bin'",
        "[demo] Automatic resource loading for plugin failed: 'b.bin'",
        "[demo] Initial resource loading for plugin failed: 'a.bin'", load}},
      {"an undeclared file asking for itself", Resource("blob", 0, "d.bin"), {{"d.bin", "chain:c.bin"}, {"c.bin", "chain:c.bin"}},
       {"[demo] Resource asks for itself while it loads: 'c.bin' -> 'c.bin'",
        "[demo] Automatic resource loading for plugin failed: 'c.bin'",
        "[demo] Automatic resource loading for plugin failed: 'c.bin'",
        "[demo] Initial resource loading for plugin failed: 'd.bin'", load}},
      {"a chain of 40 files", Resource("blob", 0, "d0.bin"), chain, deep},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_ErrorLog = kelString();
    demo.reset(new vantDemo);
    std::vector<TestEntry> entries = kPlugins;
    entries.insert(entries.end(), c.files.begin(), c.files.end());
    EXPECT_FALSE(LoadDemo(WriteArchive(Demo(kPluginElements + c.resources), entries)));
    EXPECT_EQ(ErrorLines(), c.log);
  }
}

// Enumeration and the initial loading, run one by one on a demo whose plugins
// are loaded.
class ResourceStageTest : public EngineTest {
protected:
  // Stops just before enumeration, which needs the loaders registered because it rejects unknown
  // ids. The document must be read before the element can be taken from it. gtest allows ASSERT
  // macros in void functions only, so this cannot return a value.
  void Prepare(const std::string& resources, const std::vector<TestEntry>& files = {}) {
    std::vector<TestEntry> entries = kPlugins;
    entries.insert(entries.end(), files.begin(), files.end());
    ASSERT_TRUE(demo->ReadProperties(WriteArchive(Demo(kPluginElements + resources), entries).c_str()));
    element = kelXMLNode::GetRoot(demo->GetDocument()).GetChild(u"demo");
    ASSERT_TRUE(demo->LoadPlugins(element));
  }
  // Set by Prepare and handed to the stage calls, so a test has to call Prepare first.
  kelXMLNode element;
};

// Records are keyed by index, so the later element wins and the count stays 1. The archive lacks
// absent.bin, so loading would fail if the first element survived.
TEST_F(ResourceStageTest, ASecondElementWithTheSameIndexReplacesTheFirst) {
  Prepare(Resource("blob", 5, "absent.bin") + Resource("blob", 5, "b.bin"), {{"b.bin", "b"}});
  ASSERT_TRUE(demo->EnumerateResources(element));
  ASSERT_EQ(demo->GetResourceData().GetCount(), 1);
  EXPECT_EQ(demo->GetResourceData().Get(5).file, kelString(u"b.bin"));
  EXPECT_TRUE(demo->LoadResources(element, renderer.get()));  // absent.bin is never asked for
  EXPECT_NE(Loaded(*demo, 5), nullptr);
}

TEST_F(ResourceStageTest, WithoutResourcesTheBarShowsZeroThenPointEight) {
  Prepare("");
  ASSERT_TRUE(demo->EnumerateResources(element));
  // Drops whatever was drawn before, so the list checked below starts with this stage's own first
  // value.
  device->ClearCalls();
  ASSERT_TRUE(demo->LoadResources(element, renderer.get()));
  ExpectBar(BarValues(), {0.0f, 0.8f});
  EXPECT_EQ(demo->GetBandStart(), 0.0f);
  EXPECT_NEAR(demo->GetBandWidth(), 0.8f, 1e-6f);
}

TEST_F(ResourceStageTest, WhileTheThirdOfFourLoadsTheBandIsPointFourWidePointTwo) {
  // Four records share 0.8, which gives steps of 0.2. The third starts at 2 * 0.2 = 0.4, and its
  // report of 0.5 is drawn as 0.4 + 0.5 * 0.2 = 0.5. Records naming the same file still take a
  // step apiece.
  Prepare(Resource("blob", 0, "a.bin") + Resource("blob", 1, "a.bin") + Resource("blob", 2, "p.bin") +
              Resource("blob", 3, "a.bin"),
          {{"a.bin", "a"}, {"p.bin", "progress"}});
  ASSERT_TRUE(demo->EnumerateResources(element));
  device->ClearCalls();
  ASSERT_TRUE(demo->LoadResources(element, renderer.get()));
  ExpectBar(BarValues(), {0.0f, 0.0f, 0.2f, 0.4f, 0.5f, 0.6f, 0.8f});
}

TEST_F(ResourceStageTest, GetResourceLoadsDeclaredRecordsOnDemandWithoutInitializing) {
  // LoadResources is left out on purpose, so the records are still empty and GetResource itself
  // has to load them.
  Prepare(Resource("blob", 7, "a.bin", "meta") + Resource("blob", 2, "gone.bin"), {{"a.bin", "a"}});
  ASSERT_TRUE(demo->EnumerateResources(element));
  const vantFUID blob(u"blob");

  vantResource* a = demo->GetResource(u"a.bin", blob, renderer.get());
  ASSERT_NE(a, nullptr);
  // The second request finds the filled record and returns the same object.
  EXPECT_EQ(demo->GetResource(u"a.bin", blob, renderer.get()), a);
  EXPECT_EQ(static_cast<TestResource*>(a)->initializeCalls, 0);
  EXPECT_EQ(a->metadata.GetLength(), 0);
  EXPECT_EQ(demo->GetResourceData().Get(7).metadata, kelString(u"meta"));

  EXPECT_EQ(demo->GetResource(u"gone.bin", blob, renderer.get()), nullptr);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[test] No such file: 'gone.bin'",
                                                    "[demo] Secondary resource loading for plugin failed: 'gone.bin'"}));
  // A failed load leaves the declared record in place with a null resource, and no automatic
  // record is added beside it.
  EXPECT_EQ(demo->GetResourceData().Get(2).resource, nullptr);
  EXPECT_EQ(demo->GetResourceData().GetCount(), 2);
}

TEST_F(ResourceStageTest, GetResourceFilesUndeclaredNamesAsAutomaticRecords) {
  // Normalising turns '/' into '\' and a space into '_'. The one archive entry serves both the
  // declared name and the normalised request.
  Prepare(Resource("blob", 7, "a.bin") + Resource("blob", 2, "sub/x y.bin"),
          {{"a.bin", "a"}, {"sub\\x_y.bin", "x"}, {"extra.bin", "e"}});
  ASSERT_TRUE(demo->EnumerateResources(element));
  ASSERT_TRUE(demo->LoadResources(element, renderer.get()));
  auto& store = demo->GetResourceData();
  const vantFUID blob(u"blob");

  // Above the largest index (7), not above the count.
  vantResource* extra = demo->GetResource(u"extra.bin", blob, renderer.get());
  ASSERT_NE(extra, nullptr);
  // The count is 2 at this point, and index 2 already belongs to a declared record, so numbering
  // by count would collide with it. The largest index plus one, 7 + 1 = 8, is free.
  ASSERT_TRUE(store.Contains(8));
  EXPECT_EQ(store.Get(8).resource, extra);
  EXPECT_EQ(demo->NextResourceIndex(), 9);

  // Only the request is normalised, so the declared "sub/x y.bin" is not found
  // under its own text; the second request finds the automatic record.
  vantResource* x = demo->GetResource(u"sub/x y.bin", blob, renderer.get());
  ASSERT_NE(x, nullptr);
  EXPECT_NE(x, Loaded(*demo, 2));
  EXPECT_EQ(store.Get(9).file, kelString(u"sub\\x_y.bin"));
  EXPECT_EQ(demo->GetResource(u"sub/x y.bin", blob, renderer.get()), x);

  // Another loader id does not match the declared record: a new record of its own.
  vantResource* other = demo->GetResource(u"a.bin", vantFUID(u"chain"), renderer.get());
  EXPECT_NE(other, nullptr);
  EXPECT_NE(other, Loaded(*demo, 7));
  // Two declared records plus the automatic ones at 8, 9 and 10.
  EXPECT_EQ(store.GetCount(), 5);

  // An unregistered id with an unknown name: null, no record, no message.
  EXPECT_EQ(demo->GetResource(u"else.bin", vantFUID(u"fx"), renderer.get()), nullptr);
  EXPECT_EQ(store.GetCount(), 5);
  EXPECT_TRUE(ErrorLines().empty());

  // A failed automatic record stays and is tried again as a secondary load.
  EXPECT_EQ(demo->GetResource(u"gone.bin", blob, renderer.get()), nullptr);
  EXPECT_EQ(store.GetCount(), 6);
  // The failed record took the next index, 11. The repeated request finds it there, so the count
  // stays at 6 and the second message says "Secondary".
  EXPECT_EQ(store.Get(11).resource, nullptr);
  EXPECT_EQ(demo->GetResource(u"gone.bin", blob, renderer.get()), nullptr);
  EXPECT_EQ(store.GetCount(), 6);
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[test] No such file: 'gone.bin'",
                                                    "[demo] Automatic resource loading for plugin failed: 'gone.bin'",
                                                    "[test] No such file: 'gone.bin'",
                                                    "[demo] Secondary resource loading for plugin failed: 'gone.bin'"}));
}

TEST_F(ResourceStageTest, OnAnEmptyStoreTheFirstAutomaticRecordIsZero) {
  // Plugins are loaded but nothing is enumerated, so there is no largest index to add one to and
  // numbering starts at 0.
  Prepare("", {{"a.bin", "a"}});
  EXPECT_EQ(demo->NextResourceIndex(), 0);
  EXPECT_NE(demo->GetResource(u"a.bin", vantFUID(u"blob"), renderer.get()), nullptr);
  EXPECT_TRUE(demo->GetResourceData().Contains(0));
}

}  // namespace
