// Images read from an archive through the texture loader onto the OpenGL
// device, with their texels read back from GL.
#include <gtest/gtest.h>
#include <epoxy/gl.h>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/resources/TestDDS.h"
#include "tests/resources/TestHelpers.h"
#include "resources/CubeTexture.h"
#include "resources/TexLoader.h"
#include "resources/Texture.h"
#include "resources/VolumeTexture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Write callback for the stb encoders. They may deliver a file in several pieces, so each call
// adds to the end of the Bytes behind `context`.
void Append(void* context, void* data, int size) {
  auto* out = static_cast<Bytes*>(context);
  out->insert(out->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

// Channels from 0 to 255, kept as int so that expected values can be computed without narrowing
// and compared within a tolerance.
struct RGBA {
  int r, g, b, a;
};

// The texture's level 0 (one face, or all slices) as RGBA bytes, rows of each
// slice top first. The device keeps OpenGL's orientation (a picture's top row
// at t = 1, i.e. last in GL's row order) except on cube faces, so `glOrder`
// rows are turned back into picture order unless reading a cube face.
Bytes ReadTexels(GLenum bindTarget, GLenum imageTarget, uint32_t name, int width, int height, int slices,
                 bool glOrder) {
  // Prefilled with 0xCD, so bytes that GL leaves unwritten are not mistaken for the transparent
  // black that one test expects.
  Bytes gl(size_t(width) * height * slices * 4, 0xCD);
  glBindTexture(bindTarget, name);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  // Returns the whole of level 0 for `imageTarget`: a single face of a cube, or all slices of a
  // volume in one call. That is why binding and reading take separate targets.
  glGetTexImage(imageTarget, 0, GL_RGBA, GL_UNSIGNED_BYTE, gl.data());
  glBindTexture(bindTarget, 0);
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  if (!glOrder) return gl;
  Bytes picture(gl.size());
  const size_t row = size_t(width) * 4;
  // Rows are reversed within each slice while the slices keep their order. With height 2, row 0 of
  // slice 1 is picture row 2 and comes from GL row 3.
  for (int z = 0; z < slices; ++z)
    for (int y = 0; y < height; ++y)
      std::memcpy(&picture[(size_t(z) * height + y) * row], &gl[(size_t(z) * height + (height - 1 - y)) * row], row);
  return picture;
}

// `index` counts texels, not bytes, in row order. A tolerance of 0 demands exact equality.
void ExpectTexel(const Bytes& texels, int index, RGBA want, int tolerance) {
  const uint8_t* t = &texels[size_t(index) * 4];
  EXPECT_NEAR(t[0], want.r, tolerance) << "texel " << index;
  EXPECT_NEAR(t[1], want.g, tolerance) << "texel " << index;
  EXPECT_NEAR(t[2], want.b, tolerance) << "texel " << index;
  EXPECT_NEAR(t[3], want.a, tolerance) << "texel " << index;
}

// Packs alpha into the top byte, then red, green and blue: {10, 20, 30, 255} becomes 0xFF0A141E.
// The DDS tests use it for the values they hand to MakeTestDDS.
uint32_t ARGB(RGBA c) { return uint32_t(c.a) << 24 | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | uint32_t(c.b); }

// One renderer, with its window and device, serves the whole suite, while each test gets a fresh
// loader. Tests delete the resources they load before TearDownTestSuite destroys the renderer.
class TexLoaderGL : public ::testing::Test {
protected:
  // The order matters: display, then window, then device. A failed ASSERT leaves this function at
  // once, so the later steps are not tried on a half-made renderer.
  static void SetUpTestSuite() {
    renderer = new vantRenderer;
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "these tests need a display (run them with xvfb-run)";
    ASSERT_TRUE(renderer->InitializeDisplay());
    VANT_SETUP setup;
    setup.width = 64;
    setup.height = 64;
    setup.windowMode = 0;
    setup.vsync = false;
    ASSERT_TRUE(renderer->OpenWindow(setup));
    ASSERT_TRUE(renderer->CreateDevice(setup)) << ErrorLogText();
  }
  static void TearDownTestSuite() {
    delete renderer;
    renderer = nullptr;
  }

  // Loads `name` from an archive holding the given entries.
  vantResource* Load(const std::vector<std::pair<std::string, Bytes>>& entries, const char* name) {
    // Archive and manager live only for this call. The tests inspect the resource after both are
    // gone, so it has to stand on its own. The caller owns it and deletes it.
    TestArchive archive(entries);
    EXPECT_TRUE(archive.ok);
    TestManager manager(&archive.library);
    return loader.LoadFromFile(name, &manager, renderer);
  }

  static vantRenderer* renderer;
  TexLoader loader;
};

vantRenderer* TexLoaderGL::renderer = nullptr;

TEST_F(TexLoaderGL, PngKeepsItsTexelsAtTheTopLeftOfAPowerOfTwoTexture) {
  // Ends the test here if the suite's set-up never got as far as a device.
  ASSERT_NE(renderer->GetDevice(), nullptr);
  // 3 x 2 with alpha: the texture is 4 x 2 and its last column transparent black.
  const RGBA picture[6] = {{255, 0, 0, 255},   {0, 255, 0, 255}, {0, 0, 255, 128},
                           {255, 255, 0, 255}, {0, 255, 255, 64}, {10, 20, 30, 255}};
  uint8_t raw[6 * 4];
  for (int i = 0; i < 6; ++i) {
    raw[i * 4 + 0] = uint8_t(picture[i].r);
    raw[i * 4 + 1] = uint8_t(picture[i].g);
    raw[i * 4 + 2] = uint8_t(picture[i].b);
    raw[i * 4 + 3] = uint8_t(picture[i].a);
  }
  Bytes png;
  // The last argument is the row stride in bytes: 3 pixels of 4 bytes, 12.
  ASSERT_TRUE(stbi_write_png_to_func(Append, &png, 3, 2, 4, raw, 3 * 4));

  // Asked for by another extension: the .png candidate is found.
  vantResource* resource = Load({{"gfx\\pic.png", png}}, "gfx/pic.tga");
  Texture* texture = dynamic_cast<Texture*>(resource);
  ASSERT_NE(texture, nullptr);
  // The resource carries the name of the entry that was found, with a forward slash, and not the
  // name that was asked for.
  EXPECT_EQ(Narrow(texture->name), "gfx/pic.png");
  EXPECT_EQ(texture->sourceWidth, 3);
  EXPECT_EQ(texture->sourceHeight, 2);
  EXPECT_EQ(texture->width, 4);
  EXPECT_EQ(texture->height, 2);
  const uint32_t name = texture->GetTextureName();
  ASSERT_NE(name, 0u);
  const Bytes texels = ReadTexels(GL_TEXTURE_2D, GL_TEXTURE_2D, name, 4, 2, 1, true);
  // The picture is 3 wide and the texture 4, so their indices differ: pixel (2, 1) is picture[5]
  // but texel 6. PNG is lossless, hence tolerance 0.
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) ExpectTexel(texels, y * 4 + x, picture[y * 3 + x], 0);
    ExpectTexel(texels, y * 4 + 3, {0, 0, 0, 0}, 0);
  }
  delete resource;
}

TEST_F(TexLoaderGL, JpegDecodesToOpaqueColours) {
  // 32 x 32 in four single-colour quadrants of 16 x 16 (whole JPEG blocks).
  const RGBA quadrant[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
  // Three channels only. The alpha of 255 in the expected colours therefore has to come from the
  // loading side.
  std::vector<uint8_t> raw(32 * 32 * 3);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Integer division picks the quadrant: x = 20, y = 5 gives 0 * 2 + 1, the green one.
      const RGBA& c = quadrant[(y / 16) * 2 + x / 16];
      raw[(y * 32 + x) * 3 + 0] = uint8_t(c.r);
      raw[(y * 32 + x) * 3 + 1] = uint8_t(c.g);
      raw[(y * 32 + x) * 3 + 2] = uint8_t(c.b);
    }
  Bytes jpg;
  ASSERT_TRUE(stbi_write_jpg_to_func(Append, &jpg, 32, 32, 3, raw.data(), 100));

  vantResource* resource = Load({{"photo.jpg", jpg}}, "photo.jpg");
  Texture* texture = dynamic_cast<Texture*>(resource);
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(texture->width, 32);
  EXPECT_EQ(texture->height, 32);
  const Bytes texels = ReadTexels(GL_TEXTURE_2D, GL_TEXTURE_2D, texture->GetTextureName(), 32, 32, 1, true);
  // Samples each quadrant at its centre and near its top left corner: (8, 8) and (2, 2) for the
  // first, (24, 24) and (18, 18) for the last. Tolerance 6 allows for JPEG's loss even at quality
  // 100.
  for (int q = 0; q < 4; ++q) {
    const int cx = (q % 2) * 16 + 8, cy = (q / 2) * 16 + 8;
    ExpectTexel(texels, cy * 32 + cx, quadrant[q], 6);
    ExpectTexel(texels, (cy - 6) * 32 + cx - 6, quadrant[q], 6);
  }
  delete resource;
}

TEST_F(TexLoaderGL, DdsCubeFacesKeepTheirTexels) {
  // Every texel of the cube gets its own colour: red and alpha tell the face, green the column and
  // blue the row. A swapped face or a turned row would show up.
  auto colour = [](int face, int x, int y, int) {
    return ARGB({face * 40 + 10, x * 60, y * 60, 255 - face});
  };
  vantResource* resource = Load({{"env\\sky.dds", MakeTestDDS(TestDDSKind::CUBE, 4, 4, 1, colour)}}, "env/sky.jpg");
  CubeTexture* cube = dynamic_cast<CubeTexture*>(resource);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(Narrow(cube->name), "env/sky.dds");
  EXPECT_EQ(cube->sourceWidth, 4);
  EXPECT_EQ(cube->sourceHeight, 4);
  EXPECT_EQ(cube->width, 4);
  EXPECT_EQ(cube->height, 4);
  const uint32_t name = cube->GetTextureName();
  ASSERT_NE(name, 0u);
  for (int face = 0; face < 6; ++face) {
    SCOPED_TRACE(face);
    // The six face targets are consecutive GL constants, so adding `face` selects one. The rows
    // are compared as GL returns them, without turning.
    const Bytes texels = ReadTexels(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, name, 4, 4, 1, false);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ExpectTexel(texels, y * 4 + x, {face * 40 + 10, x * 60, y * 60, 255 - face}, 0);
  }
  delete resource;
}

TEST_F(TexLoaderGL, DdsVolumeSlicesKeepTheirTexels) {
  // Red tells the slice (20 or 120), green the column and blue the row, so swapped slices or rows
  // cannot pass.
  auto colour = [](int, int x, int y, int z) { return ARGB({z * 100 + 20, x * 80, y * 120, 200}); };
  vantResource* resource = Load({{"fog.dds", MakeTestDDS(TestDDSKind::VOLUME, 4, 2, 2, colour)}}, "fog.dds");
  VolumeTexture* volume = dynamic_cast<VolumeTexture*>(resource);
  ASSERT_NE(volume, nullptr);
  EXPECT_EQ(volume->sourceWidth, 4);
  EXPECT_EQ(volume->sourceHeight, 2);
  EXPECT_EQ(volume->sourceDepth, 2);
  EXPECT_EQ(volume->width, 4);
  EXPECT_EQ(volume->height, 2);  // the depth of the top level
  const Bytes texels = ReadTexels(GL_TEXTURE_3D, GL_TEXTURE_3D, volume->GetTextureName(), 4, 2, 2, true);
  // Both slices lie one after the other in `texels`: z = 1, y = 1, x = 3 is (2 + 1) * 4 + 3 = 15,
  // the last of 16.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 4; ++x) ExpectTexel(texels, (z * 2 + y) * 4 + x, {z * 100 + 20, x * 80, y * 120, 200}, 0);
  delete resource;
}

}  // namespace
