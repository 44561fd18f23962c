// The built-in texture loader against the null device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resources/CubeTexture.h"
#include "resources/RenderTarget.h"
#include "resources/TexLoader.h"
#include "resources/Texture.h"
#include "resources/VolumeTexture.h"
#include "resources/vantRenderTarget2D.h"
#include "resources/vantRenderTargetBackBuffer.h"
#include "TestDDS.h"
#include "TestHelpers.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A binary PPM of width x height grey texels.
Bytes MakePPM(int width, int height) {
  // The text header of a binary PPM: magic, size and the largest channel value, each ended by a
  // single newline, with the texels following at once.
  const std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  Bytes file(head.begin(), head.end());
  // Three bytes per texel; the cast makes the product size_t from the start. A 2 x 2 image is 11
  // header bytes plus 12 texel bytes, 23 in all.
  file.resize(file.size() + size_t(width) * height * 3, 0x80);
  return file;
}

// Not empty, so it counts as a readable file, but no image format begins like this and decoding
// must fail.
Bytes Garbage() { return Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}; }

// A parsed description; Element() is the top-level element.
class Description {
public:
  // Owns the document from here to the destructor. The parse result is kept in loaded, as a
  // constructor cannot return it, and tests can check it before using the nodes.
  explicit Description(const char16_t* xml) : document(kelXMLNode::CreateDocument()) {
    loaded = kelXMLNode::LoadText(document, xml);
  }
  ~Description() { kelXMLNode::DeleteDocument(document); }
  // The root stands for the document itself; the element written in the text is its first child.
  // The nodes belong to the document, so the Description must outlive their use.
  kelXMLNode Element() const { return kelXMLNode::GetRoot(document).GetChildAt(0); }
  kelXMLNode Root() const { return kelXMLNode::GetRoot(document); }

  pugi::xml_document* document;
  bool loaded;
};

// Turns each byte into one code unit, which is right for ASCII text only.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// An <output> element with the given id attribute text ("" for none) and rendertarget attributes.
std::u16string OutputXML(const std::string& id, const std::string& attributes) {
  // Both arguments go in unescaped, so they must already be valid attribute text. An empty id
  // leaves the attribute out altogether, which is what makes the loader number the target itself.
  std::string xml = "<output";
  if (!id.empty()) xml += " id=\"" + id + "\"";
  xml += "><rendertarget " + attributes + "/></output>";
  return Widen(xml);
}

class TexLoaderTest : public ::testing::Test {
protected:
  // The log is a global shared by all tests in the program, so it is emptied on both sides; a
  // leftover line would break the exact comparisons below.
  void SetUp() override { g_ErrorLog = kelString(); }
  void TearDown() override { g_ErrorLog = kelString(); }

  // CreateFromDescription on an <output> element as a RenderTarget (null when none).
  RenderTarget* FromDescription(NullRenderer& null, const std::string& id, const std::string& attributes) {
    // The document lives until this helper returns, so the resource may not depend on it
    // afterwards. The caller owns the result and deletes it while the renderer is still alive.
    Description description(OutputXML(id, attributes).c_str());
    EXPECT_TRUE(description.loaded);
    vantResource* made = loader.CreateFromDescription(description.Element(), &null.renderer);
    RenderTarget* target = dynamic_cast<RenderTarget*>(made);
    // Fails when something was made that is not a RenderTarget; without this the caller would take
    // it for null and the object would be lost.
    EXPECT_EQ(made == nullptr, target == nullptr);
    return target;
  }

  // The framework builds a new fixture for each test, so loader settings do not carry over from
  // one test to another.
  TexLoader loader;
};

TEST_F(TexLoaderTest, GetInfo) {
  VANT_RESOURCELOADERINFO info;
  loader.GetInfo(&info);
  EXPECT_EQ(Narrow(info.id.GetText()), "texture");
  const char* filters[][2] = {
      {"*.jpg;*.jpeg", "JPEG"}, {"*.dds", "DirectX surface"}, {"*.gif", "GIF"},   {"*.png", "PNG"},
      {"*.tga", "Targa"},       {"*.hdr", "High Dynamic Range"}, {"*.bmp", "Windows Bitmap"},
      {"*.dib", "DIB"},         {"*.pfm", "PFM"},             {"*.ppm", "PPM"},
  };
  // Asserted rather than expected, since the loop reads ten entries by index. The order counts
  // too: entry i must match row i of the table.
  ASSERT_EQ(info.fileTypes.GetCount(), 10);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(Narrow(info.fileTypes.KeyAt(i)), filters[i][0]);
    EXPECT_EQ(Narrow(info.fileTypes.ValueAt(i)), filters[i][1]);
  }
  EXPECT_EQ(info.flag, 0);
  ASSERT_EQ(info.commands.GetCount(), 3);
  // The keys are the command numbers that ExecuteCommand takes; 1 is the one that clears the
  // target.
  EXPECT_EQ(info.commands.KeyAt(0), 1);
  EXPECT_EQ(Narrow(info.commands.ValueAt(0)), "&Clear");
  EXPECT_EQ(info.commands.KeyAt(1), 2);
  EXPECT_EQ(Narrow(info.commands.ValueAt(1)), "C&hange settings");
  EXPECT_EQ(info.commands.KeyAt(2), 3);
  EXPECT_EQ(Narrow(info.commands.ValueAt(2)), "&View");
}

TEST_F(TexLoaderTest, LoadFromFileTriesTheCandidatesInOrder) {
  // 304 characters with the extension. The report still has to show the whole name, uncut.
  const std::string longName = std::string(300, 'a') + ".png";
  struct Case {
    // Archive entries are stored with backslashes while requests and resulting names use forward
    // slashes, so each folder case also covers that conversion. The images are PPM data whatever
    // the extension, which works because decoding goes by content.
    std::vector<std::pair<std::string, Bytes>> entries;
    const char* request;
    const char* found;  // null: no resource
    std::string log;    // the loader's reason when it gives none; the callers add the chain
  } cases[] = {
      {{{"gfx\\logo.dds", MakePPM(2, 2)}, {"gfx\\logo.jpg", MakePPM(2, 2)}}, "gfx/logo.tga", "gfx/logo.jpg", ""},
      {{{"gfx\\logo.jpg", MakePPM(2, 2)}, {"gfx\\logo.png", MakePPM(2, 2)}}, "gfx/logo.tga", "gfx/logo.png", ""},
      {{{"gfx\\logo.png", MakePPM(2, 2)}, {"gfx\\logo.tga", MakePPM(2, 2)}}, "gfx/logo.tga", "gfx/logo.tga", ""},
      {{{"gfx\\logo.dds", MakePPM(2, 2)}}, "gfx/logo.tga", "gfx/logo.dds", ""},
      // No dot in the file part: the stem ends before the folder's dot.
      {{{"gfx.old\\logo.png", MakePPM(2, 2)}, {"gfx.jpg", MakePPM(2, 2)}}, "gfx.old/logo", "gfx.jpg", ""},
      {{{"logo.png", MakePPM(2, 2)}}, "logo", "logo.png", ""},
      // An empty entry is passed over.
      {{{"a.tga", {}}, {"a.png", MakePPM(2, 2)}}, "a.tga", "a.png", ""},
      // The first readable candidate is kept even when it does not decode.
      {{{"a.tga", Garbage()}, {"a.png", MakePPM(2, 2)}}, "a.tga", nullptr,
       "[demo] Texture 'a.tga' cannot be decoded: unknown or damaged image file\r\n"},
      {{{"other.png", MakePPM(2, 2)}}, "gfx/logo.tga", nullptr,
       "[demo] Texture 'gfx/logo.tga' is not in the archive (nor with .png, .jpg or .dds)\r\n"},
      // A name longer than an archive name can be is not looked up.
      {{{"other.png", MakePPM(2, 2)}}, longName.c_str(), nullptr,
       "[demo] Texture '" + longName + "' is not in the archive (nor with .png, .jpg or .dds)\r\n"},
  };
  // The same with the file read and decoded ahead on a worker thread: the
  // same candidate, resource and report.
  VANT_TEXDECODEAHEAD ahead(2);
  // The name is tried as requested, then its stem with .png, .jpg and .dds. With logo.dds and
  // logo.jpg stored, logo.tga is missed, logo.png is missed and logo.jpg is taken. In gfx.old/logo
  // the last dot is the folder's, so the stem is gfx and gfx.jpg is found, while gfx.old/logo.png
  // is never tried.
  for (bool decodingAhead : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.request);
      SCOPED_TRACE(decodingAhead ? "decoded ahead" : "decoded in turn");
      // Emptied for each case, because SetUp runs once for the whole table and the log is compared
      // as a whole.
      g_ErrorLog = kelString();
      TestArchive archive(c.entries);
      ASSERT_TRUE(archive.ok);
      TestManager manager(&archive.library);
      NullRenderer null;
      // Set anew in each round because the loader is shared by all of them; null turns reading
      // ahead off, and DecodeAhead then returns false.
      loader.SetDecodeAhead(decodingAhead ? &ahead : nullptr);
      // Taken from the expected log: a case is unreadable just when it reports a missing file. The
      // damaged a.tga is readable, so DecodeAhead returns true for it and the decoding error
      // appears only in LoadFromFile.
      const bool readable = c.log.find("not in the archive") == std::string::npos;
      EXPECT_EQ(loader.DecodeAhead(c.request, &manager), decodingAhead && readable);
      EXPECT_EQ(ErrorLogText(), "");  // reading ahead reports nothing
      vantResource* resource = loader.LoadFromFile(c.request, &manager, &null.renderer);
      // Several cases ask for the same name from different archives, so nothing read ahead for
      // this one may be left for the next.
      ahead.Drop();
      if (!c.found) {
        EXPECT_EQ(resource, nullptr);
        // A failed load must not leave a texture behind on the device.
        EXPECT_EQ(null.device->GetLiveTextureCount(), 0);
      } else {
        ASSERT_NE(resource, nullptr);
        // The resource is named after the candidate that was found, not after the request.
        EXPECT_EQ(Narrow(resource->name), c.found);
        delete resource;
      }
      // Successful cases expect an empty log, so falling back to another extension is not
      // reported.
      EXPECT_EQ(ErrorLogText(), c.log);
    }
  }
}

TEST_F(TexLoaderTest, LoadFromFileMakesEachKindWithItsSizes) {
  // The texel values do not matter here; kind and size are what the checks look at.
  auto white = [](int, int, int, int) { return 0xFFFFFFFFu; };
  TestArchive archive({{"flat.ppm", MakePPM(3, 2)},
                       {"sky.dds", MakeTestDDS(TestDDSKind::CUBE, 3, 3, 1, white)},
                       {"fog.dds", MakeTestDDS(TestDDSKind::VOLUME, 4, 2, 3, white)}});
  ASSERT_TRUE(archive.ok);
  TestManager manager(&archive.library);
  NullRenderer null;
  char16_t type[vantResource::kTypeNameUnits];

  // Sizes are rounded up to powers of two; the source sizes stay the file's.
  vantResource* flat = loader.LoadFromFile("flat.ppm", &manager, &null.renderer);
  Texture* texture = dynamic_cast<Texture*>(flat);
  ASSERT_NE(texture, nullptr);
  // The negative casts pin down the kind: a flat image must not come back as a cube or a volume.
  EXPECT_EQ(dynamic_cast<CubeTexture*>(flat), nullptr);
  EXPECT_EQ(dynamic_cast<VolumeTexture*>(flat), nullptr);
  EXPECT_EQ(Narrow(texture->GetTypeName(type)), "texture");
  ASSERT_NE(texture->texture, nullptr);
  EXPECT_EQ(texture->GetTexture(), texture->texture);
  EXPECT_EQ(texture->texture->kind, VANT_TEXTURE_2D);
  EXPECT_GT(texture->texture->mipLevels, 1);
  EXPECT_EQ(texture->sourceWidth, 3);
  EXPECT_EQ(texture->sourceHeight, 2);
  // The width 3 rounds up to 4, while 2 is already a power of two and stays.
  EXPECT_EQ(texture->width, 4);
  EXPECT_EQ(texture->height, 2);

  vantResource* sky = loader.LoadFromFile("sky.dds", &manager, &null.renderer);
  CubeTexture* cube = dynamic_cast<CubeTexture*>(sky);
  ASSERT_NE(cube, nullptr);
  // Cube maps report the same type name as flat textures, so the name cannot be used to tell them
  // apart.
  EXPECT_EQ(Narrow(cube->GetTypeName(type)), "texture");
  // The 2D pointer stays null for a cube. Code that wants whatever texture there is must go
  // through GetTexture, which picks the cube texture.
  EXPECT_EQ(cube->texture, nullptr);
  ASSERT_NE(cube->cubeTexture, nullptr);
  EXPECT_EQ(cube->GetTexture(), cube->cubeTexture);
  EXPECT_EQ(cube->cubeTexture->kind, VANT_TEXTURE_CUBE);
  EXPECT_EQ(cube->sourceWidth, 3);
  EXPECT_EQ(cube->sourceHeight, 3);
  EXPECT_EQ(cube->width, 4);
  EXPECT_EQ(cube->height, 4);

  vantResource* fog = loader.LoadFromFile("fog.dds", &manager, &null.renderer);
  VolumeTexture* volume = dynamic_cast<VolumeTexture*>(fog);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->texture, nullptr);
  ASSERT_NE(volume->volumeTexture, nullptr);
  EXPECT_EQ(volume->GetTexture(), volume->volumeTexture);
  EXPECT_EQ(volume->volumeTexture->kind, VANT_TEXTURE_VOLUME);
  EXPECT_EQ(volume->sourceWidth, 4);
  EXPECT_EQ(volume->sourceHeight, 2);
  EXPECT_EQ(volume->sourceDepth, 3);
  // The file is 4 x 2 x 3. Width stays 4, but height takes the depth, 3 rounded up to 4, and not
  // the 2 rows of the image.
  EXPECT_EQ(volume->width, 4);
  EXPECT_EQ(volume->height, 4);  // the top level's depth

  // One texture for each resource. They are deleted by hand before the renderer and its device go
  // out of scope.
  EXPECT_EQ(null.device->GetLiveTextureCount(), 3);
  delete flat;
  delete sky;
  delete fog;
  EXPECT_EQ(null.device->GetLiveTextureCount(), 0);
}

TEST_F(TexLoaderTest, LoadFromFileFailsWithoutReportWhenTheDeviceRefuses) {
  TestArchive archive({{"flat.ppm", MakePPM(2, 2)}});
  TestManager manager(&archive.library);
  NullRenderer null;
  // Refuses one creation only, so the second load below runs against a working device.
  null.device->FailOperation(VANT_CALL_CREATE_TEXTURE_FROM_IMAGE, 1);
  EXPECT_EQ(loader.LoadFromFile("flat.ppm", &manager, &null.renderer), nullptr);
  // Unlike a missing or damaged file, a refusal by the device gives null with no reason in the
  // log, so callers cannot count on finding one there.
  EXPECT_EQ(ErrorLogText(), "");
  // The same file loads once the device accepts it again.
  vantResource* resource = loader.LoadFromFile("flat.ppm", &manager, &null.renderer);
  EXPECT_NE(resource, nullptr);
  delete resource;
}

TEST_F(TexLoaderTest, SizeModes) {
  // Modes 1 to 5 scale the demo size, here 1280 x 720, and mode 0 is an explicit size. So demo/4
  // gives 320 x 180 and demo*4 gives 5120 x 2880.
  struct Case {
    const char* size;
    int mode, width, height;
  } cases[] = {
      {"demo", 1, 1280, 720},      {"demo/2", 2, 640, 360},   {"demo/4", 3, 320, 180},
      {"demo*2", 4, 2560, 1440},   {"demo*4", 5, 5120, 2880}, {"640x480", 0, 640, 480},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    NullRenderer null;
    RenderTarget* resource = FromDescription(null, "1", std::string("color=\"a8r8g8b8\" size=\"") + c.size + "\"");
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->sizeMode, c.mode);
    EXPECT_EQ(resource->width, c.width);
    EXPECT_EQ(resource->height, c.height);
    EXPECT_EQ(resource->sourceWidth, c.width);
    EXPECT_EQ(resource->sourceHeight, c.height);
    // The cast is unchecked; it holds because targets made from a description are 2D targets.
    auto* target = static_cast<vantRenderTarget2D*>(resource->renderTarget);
    EXPECT_EQ(target->GetWidth(), c.width);
    EXPECT_EQ(target->GetHeight(), c.height);
    delete resource;
  }
  // The demo height follows the content aspect, halved after truncation.
  NullRenderer null(1280, 720, 1024, 768);
  RenderTarget* resource = FromDescription(null, "1", "color=\"a8r8g8b8\" size=\"demo/4\"");
  ASSERT_NE(resource, nullptr);
  EXPECT_EQ(resource->width, 320);
  // The demo height is 1280 * 768 / 1024 = 960, and a quarter of it is 240. Working from the 720
  // rows of the back buffer would have given 180.
  EXPECT_EQ(resource->height, 240);
  delete resource;
}

TEST_F(TexLoaderTest, InvalidSizesAreReported) {
  // Anything that is not one of the demo words is read as numbers, and a part that cannot be read
  // counts as 0. The words match in full and in lower case, so Demo and demo*3 both end as 0 * 0.
  // A negative width is read correctly and then refused.
  struct Case {
    const char* attributes;
    const char* message;
  } cases[] = {
      {"size=\"640\"", "640 * 0"},
      {"size=\"Demo\"", "0 * 0"},
      {"size=\"demo*3\"", "0 * 0"},
      {"size=\"my demo\"", "0 * 0"},
      {"", "0 * 0"},
      {"size=\"-640x480\"", "-640 * 480"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    g_ErrorLog = kelString();
    NullRenderer null;
    // The colour is valid in every row, so the size is the one thing that can be refused.
    EXPECT_EQ(FromDescription(null, "1", std::string("color=\"a8r8g8b8\" ") + c.attributes), nullptr);
    EXPECT_EQ(ErrorLogText(), std::string("[demo] Invalid render target size: ") + c.message + "\r\n");
    // A refused description must not leave an entry in the renderer's registry.
    EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 0);
  }
}

TEST_F(TexLoaderTest, UnknownColourFormatsAreReported) {
  // Format names are matched in lower case and in full; an absent attribute is reported as an
  // empty name.
  struct Case {
    const char* attributes;
    const char* shown;
  } cases[] = {
      {"color=\"A8R8G8B8\" size=\"demo\"", "A8R8G8B8"},
      {"color=\"d24x8x\" size=\"demo\"", "d24x8x"},
      {"size=\"demo\"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    g_ErrorLog = kelString();
    NullRenderer null;
    EXPECT_EQ(FromDescription(null, "1", c.attributes), nullptr);
    EXPECT_EQ(ErrorLogText(), std::string("[demo] Unknown render target format: ") + c.shown + "\r\n");
  }
  // An element without a rendertarget child has no colour either.
  NullRenderer null;
  g_ErrorLog = kelString();
  Description bare(u"<output id=\"2\"/>");
  EXPECT_EQ(loader.CreateFromDescription(bare.Element(), &null.renderer), nullptr);
  // This element has no size either, yet only the format is reported: the colour is checked first
  // and ends the attempt.
  EXPECT_EQ(ErrorLogText(), "[demo] Unknown render target format: \r\n");
}

TEST_F(TexLoaderTest, TargetNamesFormatsAndDepth) {
  NullRenderer null;
  RenderTarget* full = FromDescription(null, "3", "color=\"a8r8g8b8\" depth=\"d24x8\" size=\"demo\"");
  ASSERT_NE(full, nullptr);
  // The name is built from the size in four digits each, the colour and depth formats in eight hex
  // digits each, and the id in three digits. It is the registry key, so a change to this layout
  // changes which targets are shared.
  EXPECT_EQ(Narrow(full->targetName), "*ra_1280x0720_00000015_0000004D_003");
  // Every render target resource carries this same name, so targetName is the one that identifies
  // the target.
  EXPECT_EQ(Narrow(full->name), "*RT*");
  EXPECT_EQ(null.renderer.GetRenderTargets().Contains(full->targetName), true);
  auto* target = static_cast<vantRenderTarget2D*>(full->renderTarget);
  EXPECT_EQ(target->colorFormat, uint32_t(VANT_FMT_A8R8G8B8));
  EXPECT_EQ(target->depthFormat, uint32_t(VANT_FMT_D24X8));
  EXPECT_NE(target->depthSurface, nullptr);
  // The texture belongs to the target and not to the resource; GetTexture fetches it from there.
  EXPECT_EQ(full->texture, nullptr);
  EXPECT_EQ(full->GetTexture(), target->texture);

  // An absent or unknown depth name gives a target without depth, unreported.
  for (const char* depth : {"", "depth=\"D24X8\" "}) {
    SCOPED_TRACE(depth);
    RenderTarget* flat = FromDescription(null, "7", std::string(depth) + "color=\"x8r8g8b8\" size=\"640x480\"");
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(Narrow(flat->targetName), "*ra_0640x0480_00000016_00000000_007");
    EXPECT_EQ(flat->renderTarget->depthSurface, nullptr);
    delete flat;
  }
  // An unknown depth name is passed over silently, in contrast to an unknown colour, which stops
  // the creation with a report.
  EXPECT_EQ(ErrorLogText(), "");
  delete full;
}

TEST_F(TexLoaderTest, IdsAndPooling) {
  NullRenderer null;
  const std::string demo = "color=\"a8r8g8b8\" size=\"demo\"";
  // Without an id the counter gives one; an explicit id leaves the counter alone.
  RenderTarget* first = FromDescription(null, "", demo);
  RenderTarget* second = FromDescription(null, "", demo);
  RenderTarget* fixed = FromDescription(null, "5", demo);
  RenderTarget* same = FromDescription(null, "5", demo);
  ASSERT_TRUE(first && second && fixed && same);
  EXPECT_EQ(Narrow(first->targetName), "*ra_1280x0720_00000015_00000000_001");
  EXPECT_EQ(Narrow(second->targetName), "*ra_1280x0720_00000015_00000000_002");
  EXPECT_EQ(Narrow(fixed->targetName), "*ra_1280x0720_00000015_00000000_005");
  // Two resources came without an id, so the counter stands at 2; the id 5 has not moved it.
  EXPECT_EQ(null.renderer.GetRenderTargetCounter(), 2);
  // Equal size, formats and id share one target.
  EXPECT_EQ(fixed->renderTarget, same->renderTarget);
  EXPECT_NE(first->renderTarget, second->renderTarget);
  // Four resources but three targets, as the two with id 5 share one.
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 3);
  for (RenderTarget* r : {first, second, fixed, same}) delete r;
}

TEST_F(TexLoaderTest, ClearOnFrameStartOnlyForExactTrue) {
  struct Case {
    const char* attribute;
    bool clear;
  } cases[] = {{"clearOnFrameStart=\"true\"", true}, {"clearOnFrameStart=\"True\"", false},
               {"clearOnFrameStart=\"1\"", false},   {"", false}};
  NullRenderer null;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attribute);
    // Size, formats and id are the same in all rows and so is the target's name. The flag is not
    // part of that name, so it has to be set on each resource.
    RenderTarget* resource = FromDescription(null, "1", std::string("color=\"a8r8g8b8\" size=\"demo\" ") + c.attribute);
    ASSERT_NE(resource, nullptr);
    EXPECT_EQ(resource->clearOnFrameStart, c.clear);
    delete resource;
  }
}

TEST_F(TexLoaderTest, UnableToCreateTheTarget) {
  NullRenderer null;
  // Armed without a count, so that all three attempts below are refused.
  null.device->FailOperation(VANT_CALL_CREATE_TEXTURE);
  EXPECT_EQ(FromDescription(null, "3", "color=\"a8r8g8b8\" size=\"demo\""), nullptr);
  EXPECT_EQ(FromDescription(null, "", "color=\"a8r8g8b8\" size=\"demo\""), nullptr);  // counter 1
  EXPECT_EQ(loader.CreateDefault(&null.renderer), nullptr);                          // counter 2
  // The explicit id 3 leaves the counter alone. The other two draw 1 and 2, which shows that a
  // number is used up even when creation fails, and that CreateDefault draws from the same
  // counter.
  EXPECT_EQ(ErrorLogText(),
            "[demo] Unable to create rendertarget: 3\r\n"
            "[demo] Unable to create rendertarget: 1\r\n"
            "[demo] Unable to create rendertarget: 2\r\n");
  // A target enters the registry only once it has been created.
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 0);
}

TEST_F(TexLoaderTest, CreateDefault) {
  NullRenderer null(1280, 720, 1024, 768);
  vantResource* a = loader.CreateDefault(&null.renderer);
  vantResource* b = loader.CreateDefault(&null.renderer);
  RenderTarget* first = dynamic_cast<RenderTarget*>(a);
  RenderTarget* second = dynamic_cast<RenderTarget*>(b);
  ASSERT_TRUE(first && second);
  // Default targets have a shorter name with no size or formats in it; the counter alone keeps
  // them apart, so two of them are never shared.
  EXPECT_EQ(Narrow(first->targetName), "*rd_001");
  EXPECT_EQ(Narrow(second->targetName), "*rd_002");
  EXPECT_NE(first->renderTarget, second->renderTarget);
  for (RenderTarget* r : {first, second}) {
    EXPECT_EQ(Narrow(r->name), "*RT*");
    // Mode 1 is the plain demo size, here 1280 x 960 by the content aspect.
    EXPECT_EQ(r->sizeMode, 1);
    EXPECT_TRUE(r->clearOnFrameStart);
    EXPECT_EQ(r->width, 1280);
    EXPECT_EQ(r->height, 960);
    auto* target = static_cast<vantRenderTarget2D*>(r->renderTarget);
    EXPECT_EQ(target->colorFormat, uint32_t(VANT_FMT_X8R8G8B8));
    EXPECT_EQ(target->depthFormat, uint32_t(VANT_FMT_D24X8));
  }
  delete a;
  delete b;
}

TEST_F(TexLoaderTest, RenderTargetOverTheBackBuffer) {
  NullRenderer null(1280, 1024, 1024, 768);
  // Wraps a target that the renderer already has instead of creating one. Being declared after the
  // renderer, it is destroyed first.
  RenderTarget output(null.renderer.GetBackBufferTarget());
  EXPECT_EQ(Narrow(output.name), "*RT*");
  EXPECT_EQ(output.metadata.GetLength(), 0);
  EXPECT_EQ(output.GetTexture(), nullptr);
  EXPECT_EQ(output.sizeMode, 0);
  EXPECT_FALSE(output.clearOnFrameStart);
  // Empty because this target is not in the registry and has no key there.
  EXPECT_EQ(output.targetName.GetLength(), 0);
  EXPECT_EQ(output.sourceWidth, 1280);
  EXPECT_EQ(output.width, 1280);
  // The size comes from the target, 1280 * 768 / 1024 = 960, and not from the 1024 rows of the
  // back buffer.
  EXPECT_EQ(output.sourceHeight, 960);
  EXPECT_EQ(output.height, 960);
}

TEST_F(TexLoaderTest, DestroyResourceReleasesTheTargetOnce) {
  NullRenderer null;
  const std::string settings = "color=\"a8r8g8b8\" depth=\"d16\" size=\"256x256\"";
  RenderTarget* alone = FromDescription(null, "1", settings);
  RenderTarget* shared1 = FromDescription(null, "2", settings);
  RenderTarget* shared2 = FromDescription(null, "2", settings);
  ASSERT_TRUE(alone && shared1 && shared2);
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 2);
  // Taken as a base so that the checks count released textures and do not depend on how many the
  // renderer itself keeps.
  const int liveTextures = null.device->GetLiveTextureCount();

  // DestroyResource releases the target but not the resource, which the caller deletes afterwards.
  // The order matters, because the call still reads the resource.
  EXPECT_TRUE(loader.DestroyResource(alone, &null.renderer));
  delete alone;
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 1);
  EXPECT_EQ(null.device->GetLiveTextureCount(), liveTextures - 1);

  // A target still used by another resource stays until its last resource goes.
  EXPECT_TRUE(loader.DestroyResource(shared1, &null.renderer));
  delete shared1;
  // One entry is left, and it is the target that shared2 still points to.
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 1);
  shared2->renderTarget->Bind();  // still a live target
  EXPECT_TRUE(loader.DestroyResource(shared2, &null.renderer));
  delete shared2;
  EXPECT_EQ(null.renderer.GetRenderTargets().GetCount(), 0);
  EXPECT_EQ(null.device->GetLiveTextureCount(), liveTextures - 2);

  // Null, the back buffer's resource and a texture resource leave the registry alone.
  EXPECT_TRUE(loader.DestroyResource(nullptr, &null.renderer));
  RenderTarget output(null.renderer.GetBackBufferTarget());
  // The back buffer's target is not a registered one, so the call succeeds without releasing it
  // and the renderer can go on drawing to it.
  EXPECT_TRUE(loader.DestroyResource(&output, &null.renderer));
  EXPECT_NE(null.renderer.GetBackBufferTarget(), nullptr);
  // A resource that is not a render target at all; the call has to accept it, as the loader makes
  // both sorts.
  Texture texture(kelString(u"t.png"), &null.renderer);
  EXPECT_TRUE(loader.DestroyResource(&texture, &null.renderer));
}

TEST_F(TexLoaderTest, WriteDescription) {
  struct Case {
    const char* settings;
    // What WriteDescription should put out. A missing depth is written as the word unknown, and
    // the clear flag is written even when it is false.
    const char *color, *depth, *size, *clear;
  } cases[] = {
      {"color=\"a8r8g8b8\" depth=\"d24x8\" size=\"demo/2\" clearOnFrameStart=\"true\"", "a8r8g8b8", "d24x8",
       "demo/2", "true"},
      {"color=\"r32f\" size=\"640x480\"", "r32f", "unknown", "640x480", "false"},
      {"color=\"a32b32g32r32f\" depth=\"d16\" size=\"demo\"", "a32b32g32r32f", "d16", "demo", "false"},
      {"color=\"g32r32f\" size=\"demo/4\"", "g32r32f", "unknown", "demo/4", "false"},
      {"color=\"x8r8g8b8\" size=\"demo*2\"", "x8r8g8b8", "unknown", "demo*2", "false"},
      {"color=\"r8g8b8\" depth=\"d24s8\" size=\"demo*4\"", "r8g8b8", "d24s8", "demo*4", "false"},
  };
  NullRenderer null;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    RenderTarget* resource = FromDescription(null, "4", c.settings);
    ASSERT_NE(resource, nullptr);
    Description out(u"<dynamic/>");
    // Adds a rendertarget child to the element it is given and leaves the element's own attributes
    // alone.
    loader.WriteDescription(resource, out.Element());
    const kelXMLNode written = out.Element().GetChild(u"rendertarget");
    ASSERT_FALSE(written.IsEmpty());
    EXPECT_EQ(Narrow(written.GetAttribute(u"color")), c.color);
    EXPECT_EQ(Narrow(written.GetAttribute(u"depth")), c.depth);
    EXPECT_EQ(Narrow(written.GetAttribute(u"size")), c.size);
    EXPECT_EQ(Narrow(written.GetAttribute(u"clearOnFrameStart")), c.clear);
    int id = -1;
    // The id is not written at either level, so whoever stores the description must add it;
    // without it, reading back would draw a new number and make a separate target.
    EXPECT_FALSE(out.Element().GetAttributeInt(u"id", id));
    EXPECT_FALSE(written.GetAttributeInt(u"id", id));

    // What was written reads back to the same settings.
    Description again(u"<output id=\"4\"/>");
    kelXMLNode copy = again.Element().AppendChild(u"rendertarget");
    // The word unknown stands for no depth, so it is left out of the copy, just as it was absent
    // from the original settings.
    for (const char16_t* name : {u"color", u"depth", u"size", u"clearOnFrameStart"})
      if (Narrow(written.GetAttribute(name)) != "unknown")
        copy.AppendAttribute(name, written.GetAttribute(name).GetText());
    vantResource* reread = loader.CreateFromDescription(again.Element(), &null.renderer);
    RenderTarget* reloaded = dynamic_cast<RenderTarget*>(reread);
    ASSERT_NE(reloaded, nullptr);
    // The same pointer proves that size, formats and id all survived, since together they form the
    // name under which targets are shared.
    EXPECT_EQ(reloaded->renderTarget, resource->renderTarget);
    // Checked separately because the name holds the resulting size and not the mode: demo/2 and
    // 640x360 would share a target here but differ in mode.
    EXPECT_EQ(reloaded->sizeMode, resource->sizeMode);
    EXPECT_EQ(reloaded->clearOnFrameStart, resource->clearOnFrameStart);
    delete reread;
    delete resource;
  }

  // Only 2D targets get settings written.
  RenderTarget output(null.renderer.GetBackBufferTarget());
  Description out(u"<output/>");
  loader.WriteDescription(&output, out.Element());
  const kelXMLNode written = out.Element().GetChild(u"rendertarget");
  // The child element is still added for the back buffer, so its presence does not mean that there
  // are settings in it.
  EXPECT_FALSE(written.IsEmpty());
  EXPECT_EQ(written.GetAttribute(u"color").GetLength(), 0);
  EXPECT_EQ(written.GetAttribute(u"size").GetLength(), 0);
}

TEST_F(TexLoaderTest, ExecuteCommand) {
  NullRenderer null;
  RenderTarget* withDepth = FromDescription(null, "1", "color=\"a8r8g8b8\" depth=\"d24x8\" size=\"64x64\"");
  RenderTarget* without = FromDescription(null, "2", "color=\"a8r8g8b8\" size=\"64x64\"");
  ASSERT_TRUE(withDepth && without);

  // The depth buffer may be cleared only where there is one, so the expected flags depend on the
  // resource.
  struct Case {
    RenderTarget* resource;
    uint32_t flags;
  } cases[] = {{withDepth, VANT_CLEAR_TARGET | VANT_CLEAR_ZBUFFER}, {without, VANT_CLEAR_TARGET}};
  for (const Case& c : cases) {
    null.device->ClearCalls();
    loader.ExecuteCommand(c.resource, &null.renderer, 1);
    // The command binds the resource's own target before clearing, or the clear would hit whatever
    // was bound last. It stays bound afterwards.
    EXPECT_EQ(null.device->GetColorTarget(), static_cast<vantRenderTarget2D*>(c.resource->renderTarget)->colorSurface);
    const auto clears = null.device->GetCalls(VANT_CALL_CLEAR);
    ASSERT_EQ(clears.size(), 1u);
    EXPECT_EQ(clears[0].u[0], c.flags);
    EXPECT_EQ(clears[0].u[1], 0xFF000000u);
    EXPECT_EQ(clears[0].f[0], 1.0f);
    EXPECT_EQ(clears[0].i[0], 0);
  }
  // GetInfo lists 2 and 3 as well, but they reach the device no more than the unlisted 0 and 4 do.
  for (int command : {0, 2, 3, 4}) {
    null.device->ClearCalls();
    loader.ExecuteCommand(withDepth, &null.renderer, command);
    EXPECT_TRUE(null.device->GetCalls().empty()) << command;
  }
  delete withDepth;
  delete without;
}

}  // namespace
