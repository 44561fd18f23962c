// The description, its properties and the pipeline's own messages.
#include "tests/engine/EngineFixture.h"

namespace {

TEST(DemoPropertiesTest, ReadsPropertiesAndKeepsWhatIsAbsent) {
  struct Case {
    const char* properties;
    const char16_t* name;
    int offset, width, height;
  };
  // The rows run from everything given to nothing given. A resolution of '800' has no height part,
  // so only the width changes and 720 stays; 'wide' has no number, so 1280 by 720 stays. The last
  // row has no properties element at all, which must still count as success.
  const Case cases[] = {
      {"<properties demoname='Dawn' music='m.ogg' musicoffset='-250' resolution='640x480'/>", u"Dawn", -250, 640,
       480},
      {"<properties resolution='800'/>", u"", 0, 800, 720},
      {"<properties resolution='wide'/>", u"", 0, 1280, 720},
      {"<other/>", u"", 0, 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    // A fresh demo for each row, so that an absent attribute is checked against the defaults and
    // not against the row before.
    vantDemo demo;
    pugi::xml_document* document = kelXMLNode::CreateDocument();
    const std::u16string text = kelUTF8ToUTF16((std::string("<demo>") + c.properties + "</demo>").c_str());
    ASSERT_TRUE(kelXMLNode::LoadText(document, text.c_str()));
    EXPECT_TRUE(demo.ParseProperties(kelXMLNode::GetRoot(document).GetChild(u"demo")));
    EXPECT_EQ(demo.GetName(), kelString(c.name));
    EXPECT_EQ(demo.GetMusicOffset(), c.offset);
    EXPECT_EQ(demo.GetWidth(), c.width);
    EXPECT_EQ(demo.GetHeight(), c.height);
    kelXMLNode::DeleteDocument(document);
  }
}

TEST(DemoPropertiesTest, AnAbsentMusicOffsetResetsAnEarlierOne) {
  vantDemo demo;
  pugi::xml_document* document = kelXMLNode::CreateDocument();
  ASSERT_TRUE(kelXMLNode::LoadText(document, u"<demo><properties musicoffset='50'/></demo>"));
  demo.ParseProperties(kelXMLNode::GetRoot(document).GetChild(u"demo"));
  ASSERT_EQ(demo.GetMusicOffset(), 50);
  // The same document is loaded again and the same demo parses it, so a left-over 50 would show.
  // Unlike an absent resolution, which keeps its value, an absent musicoffset must go back to 0.
  ASSERT_TRUE(kelXMLNode::LoadText(document, u"<demo><properties music='x.ogg'/></demo>"));
  demo.ParseProperties(kelXMLNode::GetRoot(document).GetChild(u"demo"));
  EXPECT_EQ(demo.GetMusicOffset(), 0);
  EXPECT_EQ(demo.GetMusicFile(), kelString(u"x.ogg"));
  kelXMLNode::DeleteDocument(document);
}

TEST_F(EngineTest, UnreadableDescriptionsGiveTheirMessages) {
  // Each chain keeps its lines, after one that says why.
  const std::u16string without = WriteArchive("", {{"other.txt", "x"}}, false);
  EXPECT_FALSE(demo->ReadProperties(without.c_str()));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[demo] Archive '" + kelUTF16ToUTF8(without.c_str()) + "' has no entry 'vant.xml'",
                              "[demo] Unable to load 'vant.xml'", "[demo] Unable to load main demo XML"}));
  // The log gathers lines until it is emptied, and the comparisons below take it whole, so each
  // part starts by clearing it.
  g_ErrorLog = kelString();
  EXPECT_FALSE(demo->ReadProperties(WriteArchive("<demo>\n  <unclosed>\n</demo>").c_str()));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[demo] vant.xml is not well-formed XML: Start-end tags mismatch at line 3, column 3",
                              "[demo] Unable to load main demo XML"}));

  // A folder plays as its packed archive would: without a vant.xml file it has no such entry.
  g_ErrorLog = kelString();
  // The root folder exists, so the first message is about the entry and not about opening the
  // archive.
  EXPECT_FALSE(demo->ReadProperties(kelUTF8ToUTF16(root.c_str()).c_str()));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{"[demo] Archive '" + root + "' has no entry 'vant.xml'",
                                                     "[demo] Unable to load 'vant.xml'",
                                                     "[demo] Unable to load main demo XML"}));

  // Load on a demo without a parsed description reads it in its preload step.
  g_ErrorLog = kelString();
  // A new demo has no description yet, so Load must read it by itself. The failure then adds a
  // fourth line, the preload one, to the three that ReadProperties would leave.
  demo.reset(new vantDemo);
  const std::u16string missing = kelUTF8ToUTF16((root + "/missing.zab").c_str());
  EXPECT_FALSE(demo->Load(missing.c_str(), renderer.get()));
  EXPECT_EQ(ErrorLines(), (std::vector<std::string>{
                              "[demo] Unable to open archive '" + root + "/missing.zab': No such file or directory",
                              "[demo] Unable to load 'vant.xml'", "[demo] Unable to load main demo XML",
                              "[demo] Unable to preload demo"}));
}

TEST_F(EngineTest, LoadWithoutReadPropertiesParsesTheDescription) {
  const std::u16string archive = WriteArchive(Demo("<properties demoname='Late'/>"));
  // Load is called directly because the fixture's LoadDemo would run ReadProperties first and hide
  // what is tested here.
  ASSERT_TRUE(demo->Load(archive.c_str(), renderer.get()));
  EXPECT_EQ(demo->GetName(), kelString(u"Late"));
  EXPECT_NE(demo->GetOutputResource(), nullptr);
  // After a load the band spans the whole bar, 0 to 1, and not just the last fifth that the
  // node-graph stage uses.
  EXPECT_EQ(demo->GetBandStart(), 0.0f);
  EXPECT_EQ(demo->GetBandWidth(), 1.0f);
}

TEST_F(EngineTest, AMissingMusicFileFailsTheSoundStage) {
  // The archive holds neither song.ogg nor x.so. The description itself is readable, so
  // ReadProperties succeeds and it is Load that fails, at the music.
  EXPECT_FALSE(LoadDemo(WriteArchive(Demo("<properties music='song.ogg'/>" + PluginElements({"x.so"})))));
  const std::vector<std::string> log = ErrorLines();
  // Needed before log.size() - 2 is used as an index: with fewer than two lines the unsigned
  // subtraction would wrap around.
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "[demo] Loading music failed");
  EXPECT_EQ(log.back(), "[demo] Unable to load demo sound");
  EXPECT_EQ(demo->GetResourceLoaders().GetCount(), 0);  // the plugins stage never ran
}

}  // namespace
