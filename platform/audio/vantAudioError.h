// Error codes of the audio layer. Each failing operation of the layer records its
// code for the calling thread; vantAudioGetLastError reads it back.
#pragma once

enum vantAudioErrorCode {
  VANT_AUDIO_OK = 0,
  VANT_AUDIO_ERROR_INIT = 1,       // the audio system could not be started
  VANT_AUDIO_ERROR_DEVICE = 2,     // there is no output device with that number
  VANT_AUDIO_ERROR_OPEN = 3,       // the output device could not be opened
  VANT_AUDIO_ERROR_ALREADY = 4,    // the device is already open, or the stream already exists
  VANT_AUDIO_ERROR_NOT_OPEN = 5,   // the output device is not open
  VANT_AUDIO_ERROR_NO_STREAM = 6,  // the output stream has not been created
  VANT_AUDIO_ERROR_ARGUMENT = 7,   // an argument is null or out of range
  VANT_AUDIO_ERROR_FORMAT = 8,     // the data is in no format the decoders read
  VANT_AUDIO_ERROR_DECODE = 9,     // decoding failed part-way
  VANT_AUDIO_ERROR_POSITION = 10,  // the position lies outside the stream
};

// The code of the calling thread's last failed operation (VANT_AUDIO_OK after a success).
int vantAudioGetLastError();
// Records `code` as the calling thread's last error; the layer's operations call it.
void vantAudioSetLastError(int code);
// A short English text for `code`; "unknown error" for a number the layer does not use.
const char* vantAudioErrorText(int code);
// What the library behind the layer said about the calling thread's last failure
// (libsndfile's own words when a decoder could not be opened), or the empty text.
const char* vantAudioGetLastDetail();
// Records that text (null clears it); the layer's operations call it.
void vantAudioSetLastDetail(const char* detail);
