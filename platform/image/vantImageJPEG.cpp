// Reads JPEG files with libjpeg (libjpeg-turbo): baseline, extended, progressive
// and arithmetic-coded, grey, YCbCr/RGB and Adobe CMYK/YCCK. The image
// information comes from a walk over the segments up to the frame header, so
// that it needs no table of the file; decoding then checks every table.
// libjpeg reports fatal errors through longjmp, which stays inside Decode():
// no C++ object lives in the frames it unwinds.
#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "platform/image/vantImageCodec.h"

namespace {

// What the frame header (SOFn) says.
struct Frame {
  int width = 0, height = 0, components = 0;
};

// Finds the frame header: segments are skipped by their lengths, stray bytes
// between them and fill bytes passed over as libjpeg does. False (with the
// reason recorded) when there is none before the scan or the coding is one
// libjpeg does not decode.
bool FindFrame(const uint8_t* data, size_t size, Frame* frame) {
  if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return vantImageFail("not a JPEG file");
  size_t p = 2;
  for (;;) {
    while (p < size && data[p] != 0xFF) ++p;
    while (p < size && data[p] == 0xFF) ++p;
    if (p >= size) return vantImageFail("JPEG file ends before its frame header");
    const int marker = data[p++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return vantImageFail("JPEG file has no frame header");
    if (p + 2 > size) return vantImageFail("JPEG file ends before its frame header");
    const size_t length = size_t(data[p]) << 8 | data[p + 1];
    if (length < 2) return vantImageFail("damaged JPEG segment length");
    const bool isFrame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                         marker != 0xCC;
    if (!isFrame) {
      p += length;
      continue;
    }
    // Baseline, extended, progressive; the same with arithmetic coding.
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA)
      return vantImageFail("unsupported JPEG coding (lossless or hierarchical)");
    if (length < 8 || p + 8 > size) return vantImageFail("damaged JPEG frame header");
    if (data[p + 2] != 8) return vantImageFail("unsupported JPEG sample precision");
    frame->height = int(data[p + 3]) << 8 | data[p + 4];
    frame->width = int(data[p + 5]) << 8 | data[p + 6];
    frame->components = data[p + 7];
    if (frame->components != 1 && frame->components != 3 && frame->components != 4)
      return vantImageFail("unsupported JPEG component count");
    return true;
  }
}

bool ReadInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  Frame frame;
  if (!FindFrame(data, size, &frame)) return false;
  if (!vantImageSizeAllowed(uint64_t(frame.width), uint64_t(frame.height), 1, 1, 1, 4)) return false;
  info->width = frame.width;
  info->height = frame.height;
  info->depth = 1;
  info->mipLevels = 1;
  info->resourceType = VANT_IMAGE_2D;
  info->fileFormat = VANT_IFF_JPG;
  info->format = VANT_FMT_X8R8G8B8;
  return true;
}

struct ErrorManager {
  jpeg_error_mgr base;
  jmp_buf escape;
  char message[JMSG_LENGTH_MAX];
};

void OnError(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  err->base.format_message(cinfo, err->message);
  std::longjmp(err->escape, 1);
}

// Warnings (damaged entropy data, a file cut short) are not printed: libjpeg
// decodes what it can, as other readers of damaged files do.
void OnMessage(j_common_ptr, int) {}

// Adobe files store inverted CMYK (YCCK comes out of libjpeg the same way):
// each colour is its inverted ink times the inverted black.
void CMYKToBGRX(uint8_t* t, size_t count) {
  for (size_t i = 0; i < count; ++i, t += 4) {
    const unsigned c = t[0], m = t[1], y = t[2], k = t[3];
    t[0] = uint8_t((y * k + 127) / 255);
    t[1] = uint8_t((m * k + 127) / 255);
    t[2] = uint8_t((c * k + 127) / 255);
    t[3] = 255;
  }
}

// Decodes into `pixels` (B, G, R, A a texel) the file whose frame header says
// `expected`, followed by its first `levels` mip levels, made a strip at a
// time. Returns false with the message in err. Only plain data lives in this
// frame (the pixels belong to the caller; the chain builder is plain data), so
// a longjmp out of libjpeg skips no destructor.
bool Decode(const uint8_t* data, size_t size, const Frame& expected, int levels, vantPixelBuffer* pixelStore,
            ErrorManager* err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->base);
  err->base.error_exit = OnError;
  err->base.emit_message = OnMessage;
  err->message[0] = '\0';
  if (setjmp(err->escape)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  // Working memory (a progressive file keeps every coefficient) stays within
  // the decoder's memory bound; past it libjpeg fails instead of swapping.
  cinfo.mem->max_memory_to_use = long(VANT_IMAGE_MAX_BYTES);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (int(cinfo.image_width) != expected.width || int(cinfo.image_height) != expected.height ||
      cinfo.num_components != expected.components) {
    std::snprintf(err->message, sizeof err->message, "damaged JPEG file (two frame headers)");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&cinfo);
  const size_t width = cinfo.output_width, height = cinfo.output_height;
  if (int(width) != expected.width || int(height) != expected.height) {
    std::snprintf(err->message, sizeof err->message, "damaged JPEG file (output size)");
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // One buffer for the picture and its chain, not zeroed (zeroing it first
  // sent 21 MiB through memory for a 2048 x 2048 picture before the decoder
  // wrote it again): libjpeg writes every row of the picture, and the chain
  // is made from them, a strip at a time while they are in the cache (the
  // buffer's rows start where libjpeg writes them through the cache: see
  // vantAllocatePixels).
  pixelStore->resize(vantChainBytes(int(width), int(height), levels));
  vantMipBuilder chain(int(width), int(height), levels, pixelStore->data() + width * height * 4);
  constexpr size_t kStripRows = 16;
  while (cinfo.output_scanline < cinfo.output_height) {
    const size_t first = cinfo.output_scanline;
    const size_t rows = std::min(kStripRows, height - first);
    JSAMPROW strip[kStripRows];
    for (size_t r = 0; r < rows; ++r) strip[r] = pixelStore->data() + (first + r) * width * 4;
    // As many rows as libjpeg gives a call (a row a call cost a tenth of the decode).
    for (size_t done = 0; done < rows && cinfo.output_scanline < cinfo.output_height;)
      done += jpeg_read_scanlines(&cinfo, strip + done, JDIMENSION(rows - done));
    for (size_t r = 0; r < rows; ++r) {
      if (cmyk) CMYKToBGRX(strip[r], width);
      chain.AddRow(strip[r]);
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  if (!chain.Finished()) {
    std::snprintf(err->message, sizeof err->message, "rows missing");
    return false;
  }
  return true;
}

}  // namespace

bool vantReadJPEGInfo(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info) {
  return ReadInfo(data, size, info);
}

bool vantReadJPEG(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info) {
  VANT_IMAGE_INFO header;
  if (!ReadInfo(data, size, &header)) return false;
  Frame frame;
  FindFrame(data, size, &frame);
  vantImage out;
  ErrorManager err;
  const int levels = std::max(1, chainLevels);
  if (!Decode(data, size, frame, levels, &out.pixels, &err)) {
    char reason[JMSG_LENGTH_MAX + 32];
    std::snprintf(reason, sizeof reason, "damaged JPEG file: %s", err.message);
    return vantImageFail(reason);
  }
  if (out.pixels.size() != vantChainBytes(header.width, header.height, levels))
    return vantImageFail("damaged JPEG file");
  if (!vantImageDeliver2D(std::move(out), header, image, info)) return false;
  image->mipLevels = levels;
  return true;
}
