/*
 * Keeps the last error code and its detail text separately for each thread, so that one thread's
 * failure does not show up in another. Setting a code clears the detail, so the detail has to be
 * recorded after the code.
 */
#include "platform/audio/vantAudioError.h"

#include <string>

namespace {
thread_local int g_LastError = VANT_AUDIO_OK;
thread_local std::string g_LastDetail;
}  // namespace

int vantAudioGetLastError() { return g_LastError; }

void vantAudioSetLastError(int code) {
  g_LastError = code;
  // Text from an earlier failure must not be read as belonging to the new code.
  g_LastDetail.clear();
}

// The pointer holds only until this thread next sets a code or a detail.
const char* vantAudioGetLastDetail() { return g_LastDetail.c_str(); }

void vantAudioSetLastDetail(const char* detail) { g_LastDetail = detail ? detail : ""; }

const char* vantAudioErrorText(int code) {
  switch (code) {
    case VANT_AUDIO_OK: return "no error";
    case VANT_AUDIO_ERROR_INIT: return "the audio system could not be started";
    case VANT_AUDIO_ERROR_DEVICE: return "no output device with that number";
    case VANT_AUDIO_ERROR_OPEN: return "the output device could not be opened";
    case VANT_AUDIO_ERROR_ALREADY: return "already open";
    case VANT_AUDIO_ERROR_NOT_OPEN: return "the output device is not open";
    case VANT_AUDIO_ERROR_NO_STREAM: return "no output stream";
    case VANT_AUDIO_ERROR_ARGUMENT: return "invalid argument";
    case VANT_AUDIO_ERROR_FORMAT: return "not a format that can be decoded";
    case VANT_AUDIO_ERROR_DECODE: return "decoding failed";
    case VANT_AUDIO_ERROR_POSITION: return "position out of range";
  }
  return "unknown error";
}
