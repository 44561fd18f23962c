/*
 * Turns RGBA pictures and 16-bit stereo sound into an MP4, MKV or WebM file through FFmpeg. Open
 * sets up both encoders and writes the header, AddFrame and AddAudio then feed them, and Finish
 * drains what is still held back and closes the file. Sound passes through a resampler and a FIFO,
 * because it arrives in lengths that need not match the audio encoder's frames. One State object
 * holds all of this between calls, and the file is deleted with the encoder unless Finish
 * succeeded. An MP4 is captured in fragments, and Defragment copies its packets into a new one
 * with a single index, without encoding again.
 */
#include "video/vantVideoEncoder.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// The rate AddAudio's samples are taken to have, in samples per second and channel. SoundFrames
// and Defragment count in the same unit.
constexpr int kInputRate = 44100;

std::string Lower(std::string text) {
  // std::tolower is undefined for negative values, which a plain char holds for non-ASCII bytes,
  // hence the cast to unsigned char first.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool EndsWith(const std::string& text, const char* suffix) {
  const std::string s(suffix);
  // The strict comparison asks for at least one character before the suffix, so a bare ".mp4" does
  // not match.
  return text.size() > s.size() && text.compare(text.size() - s.size(), s.size(), s) == 0;
}

bool IsWebM(const std::string& path) { return EndsWith(Lower(path), ".webm"); }

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// MP4 states the length of each stream's edit in the movie's time scale, by
// default milliseconds: the sound of 7.0167 s would be cut to 7.016 s. A time
// scale that counts both frames and samples exactly keeps every length exact.
int64_t MovieTimeScale(int fps) {
  // Finds the least common multiple of the sample rate and fps: 60 fps gives 44,100 at once (735
  // ticks a frame), while 24 fps needs a second step to 88,200 (3,675 ticks a frame). fps must not
  // be 0, as the remainder would then be undefined.
  int64_t scale = kInputRate;
  while (scale % fps) scale += kInputRate;
  return scale;
}

}  // namespace

// Owns each FFmpeg object of one encoding. The pointers start as null and are filled in step by
// step, so a State left half built by a failed Open can still be destroyed.
struct vantVideoEncoder::State {
  std::string path;
  bool webm = false;
  // While this is true, destroying the encoder also deletes the file.
  bool created = false;  // the file exists on disk
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* picture = nullptr;
  AVFrame* sound = nullptr;
  // One packet serves both streams: Send empties it completely before it returns.
  AVPacket* packet = nullptr;
  // Number of the next picture, counted in the video encoder's time base of 1/fps seconds.
  int64_t videoPts = 0;
  int64_t audioPts = 0;  // samples given to the audio encoder, in its rate
  int64_t soundFrames = 0;  // frames given to AddAudio, at 44,100 Hz
  int width = 0;
  int height = 0;

  ~State() {
    av_packet_free(&packet);
    av_frame_free(&picture);
    av_frame_free(&sound);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    sws_freeContext(scaler);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      // The output file is closed before the context that points to it is freed; Finish has
      // already set pb to null when it got that far.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Writes every packet the encoder has ready; a null frame drains it.
  bool Send(AVCodecContext* codec, AVStream* stream, const AVFrame* frame, std::string& error) {
    // The encoder cannot answer "read the output first" here, because each successful call reads
    // packets until none is left.
    int result = avcodec_send_frame(codec, frame);
    if (result < 0) {
      error = std::string("the encoder refused a frame: ") + AvError(result);
      return false;
    }
    for (;;) {
      result = avcodec_receive_packet(codec, packet);
      // EAGAIN means that the encoder wants more input, and EOF that a drain is complete. Both are
      // the normal end of this loop.
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) {
        error = std::string("encoding failed: ") + AvError(result);
        return false;
      }
      // The encoder counts in its own time base, but the muxer may have picked another for the
      // stream when the header was written. At 60 fps, picture 3 becomes 768 in a stream that
      // counts 1/15360 s.
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      // This call takes over the packet's data and leaves the packet blank for the next round. It
      // may hold packets back to put the two streams in order of time.
      result = av_interleaved_write_frame(format, packet);
      if (result < 0) {
        error = std::string("writing failed: ") + AvError(result);
        return false;
      }
    }
  }

  // Encodes whole encoder frames from the FIFO; with `last`, the short rest too.
  bool EncodeAudio(bool last, std::string& error) {
    // A frame size of 0 means that the encoder takes any length, so 1024 is then merely a
    // convenient portion.
    const int frameSize = audio->frame_size > 0 ? audio->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
      // With 2,500 samples waiting and frames of 1,024, two whole frames go out and 452 samples
      // stay. Only the call with `last` sends those 452 as a short frame, which an encoder of
      // fixed frame size accepts only at the end.
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      // The encoder may still refer to the previous frame's data, so each round lets go of it and
      // allocates a new buffer. The unref also resets the fields, which is why they are all set
      // again below.
      av_frame_unref(sound);
      sound->nb_samples = n;
      sound->format = audio->sample_fmt;
      sound->sample_rate = audio->sample_rate;
      av_channel_layout_copy(&sound->ch_layout, &audio->ch_layout);
      if (av_frame_get_buffer(sound, 0) < 0) {
        error = "out of memory for sound";
        return false;
      }
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) != n) {
        error = "the sound buffer lost samples";
        return false;
      }
      // The time base is one sample, so the running sample count is itself the timestamp and the
      // sound has no gaps.
      sound->pts = audioPts;
      audioPts += n;
      if (!Send(audio, audioStream, sound, error)) return false;
    }
    return true;
  }

  // Resamples `frames` input frames (null: the resampler's rest) into the FIFO.
  bool Resample(const int16_t* samples, int frames, std::string& error) {
    // An upper bound that includes samples still inside the resampler; the true number is known
    // only after the conversion.
    const int room = swr_get_out_samples(resampler, frames);
    if (room < 0) {
      error = "the resampler failed";
      return false;
    }
    // Nothing can come out, for instance when the resampler holds no rest at the end. That counts
    // as success.
    if (room == 0) return true;
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, audio->ch_layout.nb_channels, room, audio->sample_fmt,
                                           0) < 0) {
      error = "out of memory for sound";
      return false;
    }
    // Packed stereo has both channels in one plane, so a single pointer is enough.
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(samples)};
    // A null input array, not an array holding a null pointer, tells the resampler to give out its
    // rest.
    const int got = swr_convert(resampler, out, room, samples ? in : nullptr, samples ? frames : 0);
    bool ok = got >= 0;
    if (!ok) error = "the resampler failed";
    // The FIFO grows when it needs to, so the size it was allocated with is no limit here.
    if (ok && got > 0) ok = av_audio_fifo_write(fifo, reinterpret_cast<void**>(out), got) == got;
    if (!ok && error.empty()) error = "out of memory for sound";
    // The first entry owns the sample memory of all channels, so it is freed before the array of
    // pointers that holds it.
    av_freep(&out[0]);
    av_freep(&out);
    return ok;
  }

  bool OpenVideo(const vantVideoSettings& settings, std::string& error) {
    const char* name = webm ? "libvpx-vp9" : "libx264";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      error = std::string("FFmpeg has no ") + name + " encoder";
      return false;
    }
    video = avcodec_alloc_context3(codec);
    videoStream = avformat_new_stream(format, nullptr);
    if (!video || !videoStream) {
      error = "out of memory for the video stream";
      return false;
    }
    video->width = settings.width;
    video->height = settings.height;
    // One tick per picture, which lets AddFrame use a plain counter as the timestamp.
    video->time_base = AVRational{1, settings.fps};
    video->framerate = AVRational{settings.fps, 1};
    video->pix_fmt = AV_PIX_FMT_YUV420P;
    video->color_range = AVCOL_RANGE_MPEG;
    video->colorspace = AVCOL_SPC_BT709;
    video->color_primaries = AVCOL_PRI_BT709;
    video->color_trc = AVCOL_TRC_BT709;
    video->sample_aspect_ratio = AVRational{1, 1};
    // Zero leaves the number of threads to the codec.
    video->thread_count = 0;
    // Containers with this flag keep the codec's setup data in their own header instead of in the
    // packets. The encoder must know before it is opened.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // A negative crf asks for the default, 24 for VP9 or 18 for H.264, while 0 is a real setting
    // and is passed on.
    const int crf = settings.crf >= 0 ? settings.crf : webm ? 24 : 18;
    av_opt_set_int(video->priv_data, "crf", crf, 0);
    if (webm) {
      // Constant quality needs a zero bit rate; row threads keep VP9 from crawling on one core.
      video->bit_rate = 0;
      av_opt_set_int(video->priv_data, "row-mt", 1, 0);
      av_opt_set(video->priv_data, "deadline", "good", 0);
      av_opt_set_int(video->priv_data, "cpu-used", 4, 0);
    } else {
      // "veryfast" keeps a 720p capture at the rendering rate; CRF holds the quality, the
      // preset only trades file size for time.
      av_opt_set(video->priv_data, "preset", "veryfast", 0);
    }
    int result = avcodec_open2(video, codec, nullptr);
    if (result < 0) {
      error = std::string("cannot open the ") + name + " encoder: " + AvError(result);
      return false;
    }
    // Copied only after the encoder is open, since opening it fills in the setup data that the
    // header needs.
    avcodec_parameters_from_context(videoStream->codecpar, video);
    videoStream->time_base = video->time_base;
    videoStream->avg_frame_rate = video->framerate;
    videoStream->r_frame_rate = video->framerate;

    // Both sizes are the same: only the pixel format changes, from RGBA to 4:2:0.
    scaler = sws_getContext(settings.width, settings.height, AV_PIX_FMT_RGBA, settings.width, settings.height,
                            AV_PIX_FMT_YUV420P, SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INP, nullptr,
                            nullptr, nullptr);
    if (!scaler) {
      error = "cannot make the picture converter";
      return false;
    }
    // Full-range RGB in, limited-range BT.709 out, the matrix the stream is tagged with.
    sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                             1 << 16, 1 << 16);
    picture = av_frame_alloc();
    if (!picture) {
      error = "out of memory for pictures";
      return false;
    }
    // Format and size have to be set before the buffer is requested, because they determine how
    // large it is. AddFrame then uses this one picture again and again.
    picture->format = video->pix_fmt;
    picture->width = settings.width;
    picture->height = settings.height;
    picture->color_range = video->color_range;
    picture->colorspace = video->colorspace;
    picture->color_primaries = video->color_primaries;
    picture->color_trc = video->color_trc;
    if (av_frame_get_buffer(picture, 0) < 0) {
      error = "out of memory for pictures";
      return false;
    }
    return true;
  }

  // Runs after OpenVideo, which makes the picture stream 0 and the sound stream 1. The packet that
  // Send needs for both streams is also allocated here.
  bool OpenAudio(std::string& error) {
    const char* name = webm ? "libopus" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      error = std::string("FFmpeg has no ") + name + " encoder";
      return false;
    }
    audio = avcodec_alloc_context3(codec);
    audioStream = avformat_new_stream(format, nullptr);
    if (!audio || !audioStream) {
      error = "out of memory for the audio stream";
      return false;
    }
    // Opus runs at 48 kHz only; AAC keeps the music's own rate and needs no resampling.
    audio->sample_rate = webm ? 48000 : kInputRate;
    // The sample layout each encoder takes: packed 16-bit for Opus, and one plane of floats per
    // channel for AAC.
    audio->sample_fmt = webm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&audio->ch_layout, &stereo);
    audio->bit_rate = webm ? 160000 : 256000;
    audio->time_base = AVRational{1, audio->sample_rate};
    if (format->oformat->flags & AVFMT_GLOBALHEADER) audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(audio, codec, nullptr);
    if (result < 0) {
      error = std::string("cannot open the ") + name + " encoder: " + AvError(result);
      return false;
    }
    avcodec_parameters_from_context(audioStream->codecpar, audio);
    audioStream->time_base = audio->time_base;

    // For Opus, 441 input frames become about 480. For AAC the rates are equal and only the sample
    // format changes.
    result = swr_alloc_set_opts2(&resampler, &audio->ch_layout, audio->sample_fmt, audio->sample_rate, &stereo,
                                 AV_SAMPLE_FMT_S16, kInputRate, 0, nullptr);
    if (result < 0 || swr_init(resampler) < 0) {
      error = "cannot make the sound converter";
      return false;
    }
    fifo = av_audio_fifo_alloc(audio->sample_fmt, audio->ch_layout.nb_channels, 4096);
    sound = av_frame_alloc();
    packet = av_packet_alloc();
    if (!fifo || !sound || !packet) {
      error = "out of memory for sound";
      return false;
    }
    return true;
  }
};

vantVideoEncoder::vantVideoEncoder() : state(new State()) {}

vantVideoEncoder::~vantVideoEncoder() {
  const bool remove = state->created;
  // The path is copied because it lives in the State. Deleting the State closes the file, and only
  // then is it unlinked.
  const std::string path = state->path;
  delete state;
  if (remove) unlink(path.c_str());
}

bool vantVideoEncoder::IsVideoPath(const std::string& path) {
  const std::string lower = Lower(path);
  return EndsWith(lower, ".mp4") || EndsWith(lower, ".mkv") || EndsWith(lower, ".webm");
}

// Needs no open encoder and creates nothing, so settings can be tested beforehand. Open runs the
// same checks.
bool vantVideoEncoder::CheckSettings(const std::string& path, const vantVideoSettings& settings, std::string& error) {
  if (!IsVideoPath(path)) {
    error = "a video file ends in .mp4, .mkv or .webm";
    return false;
  }
  // 4:2:0 pictures have one colour sample per 2 x 2 pixels: the encoders take even sizes only.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2) {
    error = "a video needs an even width and height, not " + std::to_string(settings.width) + "x" +
            std::to_string(settings.height);
    return false;
  }
  // Besides making no sense as a rate, 0 would end up as the divisor in MovieTimeScale.
  if (settings.fps <= 0) {
    error = "a video needs a frame rate above 0";
    return false;
  }
  const int top = IsWebM(path) ? 63 : 51;
  // Only the upper end is tested, because a negative value selects the default in OpenVideo.
  if (settings.crf > top) {
    error = "the quality (--crf) of " + std::string(IsWebM(path) ? "VP9" : "H.264") + " goes from 0 to " +
            std::to_string(top);
    return false;
  }
  return true;
}

bool vantVideoEncoder::Open(const std::string& path, const vantVideoSettings& settings, std::string& error,
                            const std::string& namedAs) {
  // The context stays in place when a later step of Open fails, so another try then needs a new
  // encoder. After a refusal by CheckSettings, Open can be called again.
  if (state->format) {
    error = "the encoder is already open";
    return false;
  }
  // The name decides the container and codecs, while the bytes go to `path`. A capture into
  // "clip.tmp" named as "clip.mp4" is thus written as an MP4.
  const std::string name = namedAs.empty() ? path : namedAs;
  if (!CheckSettings(name, settings, error)) return false;
  // This level applies to FFmpeg in the whole process, not just to this encoder.
  av_log_set_level(AV_LOG_ERROR);
  state->path = path;
  state->webm = IsWebM(name);
  state->width = settings.width;
  state->height = settings.height;
  const char* container = state->webm ? "webm" : EndsWith(Lower(name), ".mkv") ? "matroska" : "mp4";
  if (avformat_alloc_output_context2(&state->format, nullptr, container, nullptr) < 0 || !state->format) {
    error = std::string("FFmpeg has no ") + container + " writer";
    return false;
  }
  // The encoders need the container's flags, so they follow its allocation, and they come before
  // the file is created, so that a missing codec leaves no empty file behind.
  if (!state->OpenVideo(settings, error) || !state->OpenAudio(error)) return false;
  // The "file:" protocol, so that a name such as "tcp://host/x.mp4" or "pipe:1.mp4" is a file name.
  const std::string url = "file:" + path;
  int result = avio_open(&state->format->pb, url.c_str(), AVIO_FLAG_WRITE);
  if (result < 0) {
    error = "cannot create the file: " + AvError(result);
    return false;
  }
  // Set before the header is written, so that a failure there also gets the file removed.
  state->created = true;
  // Each fragment or cluster goes to the file as soon as it is complete, not
  // when FFmpeg's write buffer fills: a kill loses at most the one being made.
  state->format->flags |= AVFMT_FLAG_FLUSH_PACKETS;
  AVDictionary* options = nullptr;
  if (std::string(container) == "mp4") {
    av_dict_set_int(&options, "movie_timescale", MovieTimeScale(settings.fps), 0);
    // A fragment every second instead of one index at the end: without them a
    // file cut off before its end does not open at all ("moov atom not found"),
    // and key frames come too seldom (every 250 frames) to cut at them alone.
    // The index waits for the first fragment (delay_moov), so that it knows
    // where each stream starts. A fragmented file cannot state the sound's
    // exact end, which Defragment puts right once it is finished.
    av_dict_set(&options, "movflags", "delay_moov+default_base_moof", 0);
    // Given in microseconds.
    av_dict_set_int(&options, "frag_duration", 1000000, 0);
  }
  // Both streams must exist by now. Their time bases may change in this call, so Send reads them
  // afresh for each packet.
  result = avformat_write_header(state->format, &options);
  // The muxer leaves the options it did not use in the dictionary, which has to be freed on
  // success and failure alike.
  av_dict_free(&options);
  if (result < 0) {
    error = "cannot write the file's header: " + AvError(result);
    return false;
  }
  return true;
}

// Expects `height` rows of width * 4 bytes without padding, so 5,120 bytes a row at a width of
// 1280. Pictures carry no time of their own: the n-th one, counted from 0, is shown at n / fps
// seconds, and a caller that skips one shortens the video.
bool vantVideoEncoder::AddFrame(const uint8_t* rgba, std::string& error) {
  if (!state->format || !state->picture) {
    error = "the encoder is not open";
    return false;
  }
  // The encoder may still hold the previous picture for its look-ahead. In that case this gives
  // the frame a buffer of its own, so the conversion below does not paint over a picture waiting
  // to be encoded.
  if (av_frame_make_writable(state->picture) < 0) {
    error = "out of memory for pictures";
    return false;
  }
  const uint8_t* in[1] = {rgba};
  const int stride[1] = {state->width * 4};
  sws_scale(state->scaler, in, stride, 0, state->height, state->picture->data, state->picture->linesize);
  state->picture->pts = state->videoPts++;
  return state->Send(state->video, state->videoStream, state->picture, error);
}

// Takes left and right samples in turn, with `frames` counting the pairs. `samples` must not be
// null when `frames` is above 0, since Resample reads null as the end of the sound. Less than one
// encoder frame may stay in the FIFO until the next call.
bool vantVideoEncoder::AddAudio(const int16_t* samples, int frames, std::string& error) {
  if (!state->format || !state->resampler) {
    error = "the encoder is not open";
    return false;
  }
  if (frames <= 0) return true;
  state->soundFrames += frames;
  return state->Resample(samples, frames, error) && state->EncodeAudio(false, error);
}

bool vantVideoEncoder::Finish(std::string& error) {
  if (!state->format || !state->resampler) {
    error = "the encoder is not open";
    return false;
  }
  // The order follows the sound's path: the resampler's rest enters the FIFO, the FIFO's rest
  // enters the encoder, and only then is the encoder drained. A drained encoder takes no more
  // frames, so nothing can be added afterwards.
  bool ok = state->Resample(nullptr, 0, error) && state->EncodeAudio(true, error) &&
            state->Send(state->audio, state->audioStream, nullptr, error) &&
            state->Send(state->video, state->videoStream, nullptr, error);
  if (ok) {
    // Writes out the packets still queued for interleaving and completes the container, so both
    // encoders must be empty first.
    const int result = av_write_trailer(state->format);
    if (result < 0) {
      error = "cannot finish the file: " + AvError(result);
      ok = false;
    }
  }
  if (ok) {
    // Buffered data can still fail to reach the disk here, so the file counts as complete only
    // after a successful close. The pointer becomes null, which keeps ~State from closing it
    // twice.
    const int result = avio_closep(&state->format->pb);
    if (result < 0) {
      error = "cannot close the file: " + AvError(result);
      ok = false;
    }
  }
  if (ok) state->created = false;  // kept
  return ok;
}

// The total in the unit that Defragment expects for `soundFrames`.
int64_t vantVideoEncoder::SoundFrames() const { return state->soundFrames; }

// Has to agree with Open, which asks for fragments only when it chooses the mp4 container.
bool vantVideoEncoder::IsFragmented(const std::string& namedAs) { return EndsWith(Lower(namedAs), ".mp4"); }

// Each step runs only while `ok` holds, and the cleanup at the end runs in any case. The source
// file is left in place; an unfinished target is removed. `fps` must be above 0 for
// MovieTimeScale.
bool vantVideoEncoder::Defragment(const std::string& from, const std::string& to, int fps, int64_t soundFrames,
                                  std::string& error) {
  AVFormatContext* in = nullptr;
  AVFormatContext* out = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool created = false;
  bool ok = packet != nullptr;
  if (!ok) error = "out of memory";
  int result = 0;
  const std::string inUrl = "file:" + from, outUrl = "file:" + to;
  if (ok && (result = avformat_open_input(&in, inUrl.c_str(), nullptr, nullptr)) < 0) {
    error = "cannot read the captured file back: " + AvError(result);
    ok = false;
  }
  if (ok && (result = avformat_find_stream_info(in, nullptr)) < 0) {
    error = "cannot read the captured file back: " + AvError(result);
    ok = false;
  }
  if (ok && (avformat_alloc_output_context2(&out, nullptr, "mp4", nullptr) < 0 || !out)) {
    error = "FFmpeg has no mp4 writer";
    ok = false;
  }
  // Streams are created in the order of the source, so a packet's stream index is valid in both
  // files; `write` relies on that.
  for (unsigned i = 0; ok && i < in->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(out, nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) {
      error = "out of memory";
      ok = false;
      break;
    }
    // Zero lets the muxer choose the tag that suits its own container.
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[i]->time_base;
    stream->avg_frame_rate = in->streams[i]->avg_frame_rate;
    stream->r_frame_rate = in->streams[i]->r_frame_rate;
  }
  if (ok && (result = avio_open(&out->pb, outUrl.c_str(), AVIO_FLAG_WRITE)) < 0) {
    error = "cannot create the file: " + AvError(result);
    ok = false;
  }
  // True only once the target has been opened, so an earlier failure does not delete a file that
  // already stood at `to`.
  created = ok;
  if (ok) {
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "movie_timescale", MovieTimeScale(fps), 0);
    // Without the fragment options of Open, the muxer writes one index for the whole file, at the
    // trailer.
    result = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (result < 0) {
      error = "cannot write the file's header: " + AvError(result);
      ok = false;
    }
  }
  // The sound's last packet is held back: the fragments give it a whole
  // encoder frame's duration, and the index states the sound's length from it.
  AVPacket* lastSound = av_packet_alloc();
  bool haveLastSound = false;
  if (!lastSound && ok) {
    error = "out of memory";
    ok = false;
  }
  auto write = [&](AVPacket* p) {
    const AVStream* source = in->streams[p->stream_index];
    av_packet_rescale_ts(p, source->time_base, out->streams[p->stream_index]->time_base);
    // The byte position belonged to the source file and means nothing in the new one.
    p->pos = -1;
    result = av_interleaved_write_frame(out, p);
    if (result < 0) {
      error = "writing failed: " + AvError(result);
      return false;
    }
    return true;
  };
  while (ok) {
    result = av_read_frame(in, packet);
    if (result == AVERROR_EOF) break;
    if (result < 0) {
      error = "cannot read the captured file back: " + AvError(result);
      ok = false;
      break;
    }
    if (in->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      // The next sound packet proves that the held one was not the last, so that one is written
      // unchanged. Writing leaves it blank, ready to receive the new packet. Pictures written in
      // the meantime do no harm, as the muxer sorts the streams by time.
      if (haveLastSound && !write(lastSound)) ok = false;
      av_packet_move_ref(lastSound, packet);
      haveLastSound = true;
      continue;
    }
    ok = write(packet);
  }
  if (ok && haveLastSound) {
    // The sound ends `soundFrames` after it starts at 0 (the priming before 0).
    const AVStream* source = in->streams[lastSound->stream_index];
    const int64_t end = av_rescale_q(soundFrames, AVRational{1, kInputRate}, source->time_base);
    // Only ever shortens the packet. With a time base of 1/44100, 2,500 sound frames and a last
    // packet at 2,048 lasting 1,024, the end is 2,500 and the duration becomes 452. A packet
    // without a timestamp, or one starting at or after the end, keeps its duration.
    if (lastSound->pts != AV_NOPTS_VALUE && end > lastSound->pts && end - lastSound->pts < lastSound->duration)
      lastSound->duration = end - lastSound->pts;
    ok = write(lastSound);
  }
  av_packet_free(&lastSound);
  if (ok && (result = av_write_trailer(out)) < 0) {
    error = "cannot finish the file: " + AvError(result);
    ok = false;
  }
  // The file is closed after a failure too, but a close error is reported only if nothing failed
  // before, so the first message survives.
  if (out && out->pb && (result = avio_closep(&out->pb)) < 0 && ok) {
    error = "cannot close the file: " + AvError(result);
    ok = false;
  }
  av_packet_free(&packet);
  avformat_close_input(&in);
  avformat_free_context(out);
  // Comes after the close, and leaves no half-written target behind.
  if (!ok && created) unlink(to.c_str());
  return ok;
}
