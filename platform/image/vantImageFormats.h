// The image file formats, one row each: what the decoder recognises a file by
// and reads it with, how many texels a byte of it may claim, and the names the
// texture loader lists and tries. The decoder, the texture loader and the
// description check all read this table, so a format is added here once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/image/vantImage.h"

struct VANT_IMAGE_FILE_TYPE {
  vantImageFileFormat format;
  // The texture loader's file filter ("*.jpg;*.jpeg") and what it is called
  // ("JPEG"); null for a format it does not list (its ten filters are the ones
  // hosts have always been shown).
  const char16_t* patterns;
  const char16_t* description;
  // The extension the texture loader tries in place of a missing name's own,
  // in the order of tryOrder (1 first); 0: the loader never tries it.
  const char16_t* extension;
  int tryOrder;
  // Signatures the file starts with (up to two); a row with none and
  // `takesTheRest` reads what no signature claimed (TGA has none of its own).
  const char* magic[2];
  bool takesTheRest;
  // The decoder's reader: the header alone, or the whole picture (with the
  // `chainLevels` the caller makes of it, which the reader may make itself or
  // reserve room for; see vantImageCodec.h). Null in a row the loader lists but
  // the decoder does not read.
  bool (*readInfo)(const uint8_t* data, size_t size, VANT_IMAGE_INFO* info);
  bool (*read)(const uint8_t* data, size_t size, int chainLevels, vantImage* image, VANT_IMAGE_INFO* info);
  // The most texels a byte of file may claim: twice what the densest file of the
  // format reaches, so that no real file comes near. 0: bounded another way (PNG
  // by deflate's ratio). A tiny file claiming a huge picture would otherwise have
  // its whole claimed size allocated and filled before it is refused.
  uint64_t maxTexelsPerByte;
};

// The rows, in the order the texture loader lists its file filters.
const std::vector<VANT_IMAGE_FILE_TYPE>& vantImageFileTypes();

// The row that reads a file starting with these bytes (never null: some row
// takes the rest).
const VANT_IMAGE_FILE_TYPE& vantFindImageFileType(const uint8_t* data, size_t size);

// The names the texture loader tries for `name`, in order: the name itself,
// then its stem (cut before the last ".") with each tried extension.
std::vector<std::u16string> vantImageNameCandidates(const std::u16string& name);

// The tried extensions as a message names them: ".png, .jpg or .dds".
std::u16string vantImageTriedExtensionsText();
