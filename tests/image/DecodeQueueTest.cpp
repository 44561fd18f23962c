// Decoding on worker threads: what is taken is what vantDecodeImage gives on
// the caller's thread, the queue holds no more than it says, and dropping or
// destroying it with work under way neither hangs nor leaks (the TSan run
// takes these tests too).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ImageTestFiles.h"
#include "platform/image/vantImageDecodeQueue.h"

namespace {

// A PNG or JPEG of a gradient, different for every `seed`.
Bytes Picture(int seed, int width, int height, bool jpeg) {
  std::vector<uint8_t> texels(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < texels.size(); ++i) texels[i] = static_cast<uint8_t>(i * (seed + 3) / 7 + seed);
  return jpeg ? WriteJPG(width, height, 4, texels.data(), 90) : WritePNG(width, height, 4, texels.data());
}

VANT_IMAGE_REQUEST FullChain() {
  VANT_IMAGE_REQUEST request;
  request.width = request.height = request.mipLevels = VANT_IMAGE_DEFAULT;
  return request;
}

TEST(DecodeQueue, GivesWhatADecodeInTurnGivesInAnyOrder) {
  std::vector<Bytes> files;
  for (int i = 0; i < 3; ++i) files.push_back(Picture(i, 67 + i * 40, 45 + i * 9, i % 2 == 1));
  files.push_back(Bytes{'n', 'o', 'p', 'e'});
  const VANT_IMAGE_REQUEST request = FullChain();

  vantImageDecodeQueue queue(2);
  ASSERT_EQ(queue.Capacity(), 3);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Three fit; a fourth, or a key held already, does not.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Submit("f" + std::to_string(i + round), files[i + round], request));
    EXPECT_FALSE(queue.HasRoom());
    EXPECT_FALSE(queue.Submit("other", files[0], request));
    EXPECT_TRUE(queue.Holds("f" + std::to_string(round)));
    EXPECT_FALSE(queue.Holds("other"));
    // Taken last first: each as decoded on this thread.
    for (int i = 2; i >= 0; --i) {
      const Bytes& file = files[i + round];
      VANT_DECODED_IMAGE expected;
      VANT_IMAGE_INFO info;
      expected.decoded = vantDecodeImage(file.data(), file.size(), &request, &expected.image, &info);
      if (!expected.decoded) expected.error = vantImageLastError();
      VANT_DECODED_IMAGE taken;
      ASSERT_TRUE(queue.Take("f" + std::to_string(i + round), &taken));
      EXPECT_EQ(taken.decoded, expected.decoded);
      EXPECT_EQ(taken.error, expected.error);
      EXPECT_EQ(taken.image.width, expected.image.width);
      EXPECT_EQ(taken.image.mipLevels, expected.image.mipLevels);
      EXPECT_EQ(taken.image.format, expected.image.format);
      EXPECT_TRUE(taken.image.pixels == expected.image.pixels);
      if (expected.decoded) {
        EXPECT_EQ(taken.info.fileFormat, info.fileFormat);
      }
      EXPECT_FALSE(queue.Take("f" + std::to_string(i + round), &taken));  // once
    }
    EXPECT_TRUE(queue.HasRoom());
  }
  VANT_DECODED_IMAGE none;
  EXPECT_FALSE(queue.Take("never", &none));
}

TEST(DecodeQueue, DropsWorkUnderWayAndStaysUsable) {
  const Bytes big = Picture(5, 1024, 1024, false);
  const VANT_IMAGE_REQUEST request = FullChain();
  vantImageDecodeQueue queue(2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Submit(std::to_string(i), big, request));
  queue.Clear();  // two decoding, one waiting
  EXPECT_FALSE(queue.Holds("0"));
  VANT_DECODED_IMAGE taken;
  EXPECT_FALSE(queue.Take("2", &taken));
  ASSERT_TRUE(queue.Submit("0", big, request));
  ASSERT_TRUE(queue.Take("0", &taken));
  EXPECT_TRUE(taken.decoded);
  EXPECT_EQ(taken.image.width, 1024);

  // Destroyed with files decoding and waiting: it waits for the first and
  // frees all.
  vantImageDecodeQueue left(1);
  EXPECT_TRUE(left.Submit("a", big, request));
  EXPECT_TRUE(left.Submit("b", big, request));
}

TEST(DecodeQueue, WithoutWorkersNothingIsQueued) {
  vantImageDecodeQueue queue(0);
  EXPECT_EQ(queue.Capacity(), 0);
  EXPECT_FALSE(queue.HasRoom());
  EXPECT_FALSE(queue.Submit("a", Picture(1, 8, 8, false), FullChain()));
}

}  // namespace
