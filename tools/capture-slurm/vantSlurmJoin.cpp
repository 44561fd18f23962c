/*
 * Builds one video file from already coded segments and a WAV, copying picture packets and
 * encoding only the sound. Run sets up both output streams and writes the header, then scans every
 * segment before it copies the first, because the decoding times it makes up need the largest
 * reordering lag of them all. CopySegment puts each packet on a frame count running through the
 * whole capture, and before writing a picture has SoundUpTo encode sound to that picture's time.
 * Sound goes from the WAV through the converter and a sample FIFO to the encoder. Errors travel up
 * as false with a message, and the Join destructor frees what was opened.
 */
#include "tools/capture-slurm/vantSlurmJoin.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace {

// Both the rate the WAV must have and the rate of the AAC encoder; the converter also takes it as
// its input rate.
constexpr int kSoundRate = 44100;

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// avformat_close_input wants the address of a pointer so it can null it; here that is the
// deleter's own copy, which is enough because unique_ptr drops its pointer anyway.
struct InputCloser {
  void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

// On success `input` owns the opened context and its stream parameters are filled in.
bool OpenInput(const std::string& path, Input& input, std::string& error) {
  AVFormatContext* f = nullptr;
  // The "file:" protocol: a name is a file name, never a URL.
  const std::string url = "file:" + path;
  int result = avformat_open_input(&f, url.c_str(), nullptr, nullptr);
  if (result < 0) {
    error = "cannot open " + path + ": " + AvError(result);
    return false;
  }
  // Ownership passes before the streams are probed, so a failure below still closes the file. When
  // avformat_open_input itself fails it frees the context, and nothing is left to own.
  input.reset(f);
  result = avformat_find_stream_info(f, nullptr);
  if (result < 0) {
    error = "cannot read " + path + ": " + AvError(result);
    return false;
  }
  return true;
}

// Returns the index of the first video stream, or -1 if there is none. Scan and copy both choose
// by this rule, so they look at the same stream of a segment.
int VideoStream(AVFormatContext* f) {
  for (unsigned i = 0; i < f->nb_streams; ++i)
    if (f->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return static_cast<int>(i);
  return -1;
}

// What the copy needs to know of a segment's pictures before it writes them.
struct SegmentScan {
  int64_t base = 0;    // the first picture's time, in the stream's time base
  bool allDts = true;  // every packet states its decoding time
  int64_t maxLag = 0;  // most frames a packet is decoded before its time
};

// Matroska and WebM start every stream later by the sound encoder's priming
// and leave the decoding time of the first reordered pictures unstated; MP4
// states them all from 0. Times are taken relative to the first picture, and
// missing decoding times are made from the order of the packets.
bool ScanSegment(const std::string& path, int fps, SegmentScan& scan, std::string& error) {
  Input in;
  if (!OpenInput(path, in, error)) return false;
  const int stream = VideoStream(in.get());
  if (stream < 0) {
    error = path + " holds no video";
    return false;
  }
  const AVRational inBase = in->streams[stream]->time_base;
  AVPacket* packet = av_packet_alloc();
  if (!packet) {
    error = "out of memory";
    return false;
  }
  // Counts video packets in file order, which is decoding order; packets of other streams do not
  // move it.
  int64_t index = 0;
  bool ok = true;
  for (;;) {
    const int result = av_read_frame(in.get(), packet);
    if (result == AVERROR_EOF) break;
    if (result < 0) {
      error = "cannot read " + path + ": " + AvError(result);
      ok = false;
      break;
    }
    if (packet->stream_index == stream) {
      if (packet->pts == AV_NOPTS_VALUE) {
        error = path + " has a picture without a time";
        ok = false;
        av_packet_unref(packet);
        break;
      }
      // The base is the time of the first packet in decoding order. A later packet may not come
      // before it, as the check on `frame` below enforces.
      if (index == 0) scan.base = packet->pts;
      if (packet->dts == AV_NOPTS_VALUE) scan.allDts = false;
      // Rounds to the nearest frame, which absorbs coarse container times: with a 1/1000 time base
      // at 60 fps, 17 ms is 1.02 and becomes frame 1, and 33 ms is 1.98 and becomes frame 2.
      const int64_t frame = av_rescale_q(packet->pts - scan.base, inBase, AVRational{1, fps});
      if (frame < 0) {
        error = path + " shows a picture before its first one";
        ok = false;
        av_packet_unref(packet);
        break;
      }
      // Pictures decoded in the order 0, 2, 1 give index minus frame as 0, -1 and 1, so the lag is
      // 1. Decoding times of index - 1, that is -1, 0 and 1, then never pass the display times 0,
      // 2 and 1.
      scan.maxLag = std::max(scan.maxLag, index - frame);
      ++index;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return ok;
}

// The output and its two streams; the sound encoder with its converter and the
// WAV it reads.
struct Join {
  // Held by reference, so the caller's vantJoinInput must outlive the Join.
  const vantJoinInput& input;
  bool webm = false;
  AVFormatContext* out = nullptr;
  AVStream* video = nullptr;
  AVStream* audio = nullptr;
  AVCodecContext* encoder = nullptr;
  SwrContext* resampler = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  AVPacket* encoded = nullptr;
  AVPacket* pcm = nullptr;  // read from the WAV
  Input wav;
  int wavStream = -1;
  bool wavDone = false;
  bool audioDrained = false;
  int64_t audioPts = 0;       // samples given to the encoder, in its rate
  int64_t audioWritten = -1;  // end of the last sound packet written, in the stream's time base
  // Lower than the decoding time of a first packet, so the order check in CopySegment lets that
  // one through. It carries over from one segment to the next.
  int64_t lastVideoDts = INT64_MIN;

  explicit Join(const vantJoinInput& in) : input(in) {}

  // Runs after success and after a failure at any step, so members may still be null. The file is
  // closed before its context is freed because avformat_free_context does not close `pb`; after a
  // full Run `pb` is already null. `video` and `audio` belong to `out` and go with it.
  ~Join() {
    av_packet_free(&packet);
    av_packet_free(&encoded);
    av_packet_free(&pcm);
    av_frame_free(&sound);
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
    avcodec_free_context(&encoder);
    if (out) {
      if (out->pb) avio_closep(&out->pb);
      avformat_free_context(out);
    }
  }

  bool OpenSound(std::string& error) {
    if (!OpenInput(input.sound, wav, error)) return false;
    wavStream = av_find_best_stream(wav.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodecParameters* p = wavStream >= 0 ? wav->streams[wavStream]->codecpar : nullptr;
    // Resample takes the packet bytes as interleaved 16-bit stereo at this rate without looking
    // again, so another layout must be refused here.
    if (!p || p->codec_id != AV_CODEC_ID_PCM_S16LE || p->sample_rate != kSoundRate || p->ch_layout.nb_channels != 2) {
      error = input.sound + " is not the capture's sound (44,100 Hz stereo 16-bit PCM)";
      return false;
    }
    return true;
  }

  // The encoder as the player's capture sets it up, so the sound is the same.
  bool OpenEncoder(std::string& error) {
    const char* name = webm ? "libopus" : "aac";
    const AVCodec* codec = avcodec_find_encoder_by_name(name);
    if (!codec) {
      error = std::string("FFmpeg has no ") + name + " encoder";
      return false;
    }
    encoder = avcodec_alloc_context3(codec);
    audio = avformat_new_stream(out, nullptr);
    if (!encoder || !audio) {
      error = "out of memory for the sound stream";
      return false;
    }
    // Opus is encoded at 48,000 Hz, so the converter resamples from 44,100. For AAC the rates
    // match and only the sample format changes, from interleaved 16-bit to planar float.
    encoder->sample_rate = webm ? 48000 : kSoundRate;
    encoder->sample_fmt = webm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&encoder->ch_layout, &stereo);
    encoder->bit_rate = webm ? 160000 : 256000;
    encoder->time_base = AVRational{1, encoder->sample_rate};
    // Containers with this flag keep the decoder set-up in their header, not in the packets. The
    // encoder must know before avcodec_open2, which is when it produces that set-up.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int result = avcodec_open2(encoder, codec, nullptr);
    if (result < 0) {
      error = std::string("cannot open the ") + name + " encoder: " + AvError(result);
      return false;
    }
    // Done after opening, since only then does the context hold the encoder's extradata and frame
    // size for the muxer.
    avcodec_parameters_from_context(audio->codecpar, encoder);
    // Only a request: avformat_write_header may choose another time base, which is why Drain
    // rescales every packet.
    audio->time_base = encoder->time_base;
    // The output layout, format and rate come first, then those of the input.
    result = swr_alloc_set_opts2(&resampler, &encoder->ch_layout, encoder->sample_fmt, encoder->sample_rate, &stereo,
                                 AV_SAMPLE_FMT_S16, kSoundRate, 0, nullptr);
    if (result < 0 || swr_init(resampler) < 0) {
      error = "cannot make the sound converter";
      return false;
    }
    // 4096 samples is a starting size; av_audio_fifo_write enlarges the buffer when more arrive.
    fifo = av_audio_fifo_alloc(encoder->sample_fmt, encoder->ch_layout.nb_channels, 4096);
    sound = av_frame_alloc();
    encoded = av_packet_alloc();
    pcm = av_packet_alloc();
    if (!fifo || !sound || !encoded || !pcm) {
      error = "out of memory for sound";
      return false;
    }
    return true;
  }

  // Converts `frames` samples per channel and appends the result to the FIFO. Null `samples`
  // flushes out what the converter still holds back. The room asked for is an upper bound, so
  // `got` may be smaller.
  bool Resample(const uint8_t* samples, int frames, std::string& error) {
    const int room = swr_get_out_samples(resampler, frames);
    if (room < 0) {
      error = "the sound converter failed";
      return false;
    }
    if (room == 0) return true;
    uint8_t** buffer = nullptr;
    if (av_samples_alloc_array_and_samples(&buffer, nullptr, encoder->ch_layout.nb_channels, room, encoder->sample_fmt,
                                           0) < 0) {
      error = "out of memory for sound";
      return false;
    }
    const uint8_t* in[1] = {samples};
    const int got = swr_convert(resampler, buffer, room, samples ? in : nullptr, samples ? frames : 0);
    // Zero samples out is no error: when resampling, the converter can keep input back until more
    // follows.
    bool ok = got >= 0 && (got == 0 || av_audio_fifo_write(fifo, reinterpret_cast<void**>(buffer), got) == got);
    if (!ok) error = "the sound converter failed";
    // The samples of all channels share one block that starts at buffer[0]; the array of channel
    // pointers is a second allocation and must be freed after it.
    av_freep(&buffer[0]);
    av_freep(&buffer);
    return ok;
  }

  // Writes every sound packet the encoder has ready.
  bool Drain(const AVFrame* frame, std::string& error) {
    // A null frame tells the encoder that no more sound comes, and it then hands out its last
    // packets until AVERROR_EOF. Reading until EAGAIN after each frame leaves the encoder ready to
    // accept the next one.
    int result = avcodec_send_frame(encoder, frame);
    if (result < 0) {
      error = "the sound encoder refused a frame: " + AvError(result);
      return false;
    }
    for (;;) {
      result = avcodec_receive_packet(encoder, encoded);
      if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return true;
      if (result < 0) {
        error = "encoding the sound failed: " + AvError(result);
        return false;
      }
      av_packet_rescale_ts(encoded, encoder->time_base, audio->time_base);
      encoded->stream_index = audio->index;
      // Taken before the write, because av_interleaved_write_frame takes over the packet and
      // leaves it blank.
      audioWritten = encoded->pts + encoded->duration;
      result = av_interleaved_write_frame(out, encoded);
      if (result < 0) {
        error = "writing the sound failed: " + AvError(result);
        return false;
      }
    }
  }

  // Cuts the FIFO into frames of the size the encoder demands. With frames of 1024, 2500 waiting
  // samples give two frames and leave 452, which wait for more sound unless `last` is set. A short
  // frame may only end the stream, so `last` belongs to the final call.
  bool EncodeFifo(bool last, std::string& error) {
    const int frameSize = encoder->frame_size > 0 ? encoder->frame_size : 1024;
    while (av_audio_fifo_size(fifo) >= frameSize || (last && av_audio_fifo_size(fifo) > 0)) {
      const int n = std::min(frameSize, av_audio_fifo_size(fifo));
      // The encoder may still hold a reference to the previous buffer, so each round drops ours
      // and allocates a new one. The unref also clears the fields, and av_frame_get_buffer needs
      // sample count, format and layout set first.
      av_frame_unref(sound);
      sound->nb_samples = n;
      sound->format = encoder->sample_fmt;
      sound->sample_rate = encoder->sample_rate;
      av_channel_layout_copy(&sound->ch_layout, &encoder->ch_layout);
      if (av_frame_get_buffer(sound, 0) < 0) {
        error = "out of memory for sound";
        return false;
      }
      if (av_audio_fifo_read(fifo, reinterpret_cast<void**>(sound->data), n) != n) {
        error = "the sound buffer lost samples";
        return false;
      }
      // The encoder's time base is one sample, so the running sample count is the timestamp.
      sound->pts = audioPts;
      audioPts += n;
      if (!Drain(sound, error)) return false;
    }
    return true;
  }

  // Encodes sound until its packets reach `until` (in the sound stream's time
  // base), so the muxer gets both streams in about the order it writes them.
  bool SoundUpTo(int64_t until, std::string& error) {
    while (!audioDrained && audioWritten < until) {
      if (wavDone) {
        // The order matters: the converter's remainder goes into the FIFO, the FIFO is emptied
        // with a short last frame, and only then is the encoder told to finish. Sound added after
        // that would be refused.
        if (!Resample(nullptr, 0, error) || !EncodeFifo(true, error) || !Drain(nullptr, error)) return false;
        // Later calls return at once, so the encoder is not sent a second end signal.
        audioDrained = true;
        break;
      }
      const int result = av_read_frame(wav.get(), pcm);
      if (result == AVERROR_EOF) {
        wavDone = true;
        continue;
      }
      if (result < 0) {
        error = "cannot read " + input.sound + ": " + AvError(result);
        return false;
      }
      bool ok = true;
      // Four bytes are one stereo sample of two 16-bit values: a packet of 4096 bytes holds 1024
      // samples per channel.
      if (pcm->stream_index == wavStream && pcm->size >= 4)
        ok = Resample(pcm->data, pcm->size / 4, error) && EncodeFifo(false, error);
      av_packet_unref(pcm);
      if (!ok) return false;
    }
    return true;
  }

  // Copies one segment's pictures, `offset` frames into the whole capture.
  bool CopySegment(size_t index, int64_t offset, const SegmentScan& scan, int64_t lag,
                   const AVCodecParameters* firstParameters, std::string& error) {
    const std::string& path = input.segments[index];
    Input in;
    if (!OpenInput(path, in, error)) return false;
    const int stream = VideoStream(in.get());
    if (stream < 0) {
      error = path + " holds no video";
      return false;
    }
    const AVCodecParameters* p = in->streams[stream]->codecpar;
    // A stream copy joins only pictures coded alike: the same codec, size and
    // decoder set-up (H.264's parameter sets).
    if (p->codec_id != firstParameters->codec_id || p->width != firstParameters->width ||
        p->height != firstParameters->height || p->extradata_size != firstParameters->extradata_size ||
        (p->extradata_size > 0 && std::memcmp(p->extradata, firstParameters->extradata, p->extradata_size) != 0)) {
      error = path + " is not coded like the first segment (codec, size or parameters differ)";
      return false;
    }
    const AVRational inBase = in->streams[stream]->time_base;
    const AVRational frameBase{1, input.fps};
    int64_t count = 0;
    for (;;) {
      int result = av_read_frame(in.get(), packet);
      if (result == AVERROR_EOF) break;
      if (result < 0) {
        error = "cannot read " + path + ": " + AvError(result);
        return false;
      }
      // Sound inside a segment is skipped, since the output's sound comes from the WAV alone.
      if (packet->stream_index != stream) {
        av_packet_unref(packet);
        continue;
      }
      // Timestamps in frames, moved on by the frames before this segment, then
      // into the output's time base as the encoder's own packets are.
      if (packet->pts == AV_NOPTS_VALUE) {
        av_packet_unref(packet);
        error = path + " has a picture without a time";
        return false;
      }
      // With a 1/1000 time base, a base of 17 and 60 fps, a time of 50 is 33 ms in, so frame 2; at
      // an offset of 120 it becomes frame 122.
      packet->pts = av_rescale_q(packet->pts - scan.base, inBase, frameBase) + offset;
      // One packet without a decoding time makes the whole segment use made-up ones, so the two
      // kinds do not mix within it. With a lag of 1, a segment of 120 frames ends at decoding time
      // 118 and the next starts at 120 + 0 - 1 = 119.
      if (scan.allDts) {
        packet->dts = av_rescale_q(packet->dts - scan.base, inBase, frameBase) + offset;
      } else {
        // In decoding order, `lag` frames behind: never after a packet's own time.
        packet->dts = offset + count - lag;
      }
      packet->duration = 1;
      packet->pos = -1;
      packet->stream_index = video->index;
      // Duration and times are in frames up to here, so all must be set before this call. The
      // header may have changed the stream's time base from 1/fps.
      av_packet_rescale_ts(packet, frameBase, video->time_base);
      // Muxers need decoding times that rise strictly and do not pass the display time. Checking
      // here names the segment at fault instead of leaving a bare muxer error.
      if (packet->dts <= lastVideoDts || packet->dts > packet->pts) {
        av_packet_unref(packet);
        error = path + " does not follow the segment before it (its decoding times overlap)";
        return false;
      }
      lastVideoDts = packet->dts;
      ++count;
      const int64_t soundUntil = av_rescale_q(packet->pts, video->time_base, audio->time_base);
      if (!SoundUpTo(soundUntil, error)) {
        av_packet_unref(packet);
        return false;
      }
      // The packet is blank after this call even if it fails, so no unref follows.
      result = av_interleaved_write_frame(out, packet);
      if (result < 0) {
        error = "writing the pictures failed: " + AvError(result);
        return false;
      }
    }
    // Run moves the offset on by the planned number of frames, not by `count`, so a segment of
    // another length would leave a gap or an overlap and shift later pictures against the sound.
    if (count != input.frames[index]) {
      error = path + " holds " + std::to_string(count) + " frames where its segment has " +
              std::to_string(input.frames[index]);
      return false;
    }
    return true;
  }

  bool Run(const std::string& path, const std::string& extension, std::string& error) {
    // `segments` and `frames` are parallel lists, indexed together below.
    if (input.segments.empty() || input.segments.size() != input.frames.size() || input.fps <= 0) {
      error = "nothing to join";
      return false;
    }
    av_log_set_level(AV_LOG_ERROR);
    webm = extension == ".webm";
    const char* container = webm ? "webm" : extension == ".mkv" ? "matroska" : "mp4";
    // The container is chosen by name, so the ending of `path` plays no part; an extension other
    // than .webm and .mkv gives MP4.
    if (avformat_alloc_output_context2(&out, nullptr, container, nullptr) < 0 || !out) {
      error = std::string("FFmpeg has no ") + container + " writer";
      return false;
    }
    packet = av_packet_alloc();
    if (!packet) {
      error = "out of memory";
      return false;
    }

    // The picture stream as the first segment has it.
    Input first;
    // `first` stays open until Run returns, because CopySegment compares every segment with the
    // parameters that `source` points to.
    if (!OpenInput(input.segments[0], first, error)) return false;
    const int firstStream = VideoStream(first.get());
    if (firstStream < 0) {
      error = input.segments[0] + " holds no video";
      return false;
    }
    const AVStream* source = first->streams[firstStream];
    video = avformat_new_stream(out, nullptr);
    if (!video || avcodec_parameters_copy(video->codecpar, source->codecpar) < 0) {
      error = "out of memory for the video stream";
      return false;
    }
    // The tag is the source container's own code for the codec; 0 lets the output's muxer choose
    // one that fits.
    video->codecpar->codec_tag = 0;
    video->time_base = AVRational{1, input.fps};
    video->avg_frame_rate = AVRational{input.fps, 1};
    video->r_frame_rate = AVRational{input.fps, 1};
    video->sample_aspect_ratio = source->sample_aspect_ratio;

    // Both streams must exist before the header is written. Failures up to here also come before
    // the output file is created.
    if (!OpenSound(error) || !OpenEncoder(error)) return false;

    const std::string url = "file:" + path;
    int result = avio_open(&out->pb, url.c_str(), AVIO_FLAG_WRITE);
    if (result < 0) {
      error = "cannot create " + path + ": " + AvError(result);
      return false;
    }
    AVDictionary* options = nullptr;
    if (std::string(container) == "mp4") {
      // The player's capture writes MP4 with a time scale that counts both
      // frames and samples exactly; the joined file keeps the same lengths.
      int64_t scale = kSoundRate;
      while (scale % input.fps) scale += kSoundRate;
      // The smallest multiple of 44,100 that the frame rate divides: at 60 fps it is 44,100
      // itself, at 48 fps it takes four steps to 176,400.
      av_dict_set_int(&options, "movie_timescale", scale, 0);
    }
    // Settles the final time bases of both streams, so no packet may be rescaled before it.
    // Options the muxer did not use stay in the dictionary, which is freed either way.
    result = avformat_write_header(out, &options);
    av_dict_free(&options);
    if (result < 0) {
      error = "cannot write the header of " + path + ": " + AvError(result);
      return false;
    }

    // One lag for all segments keeps made-up decoding times continuous across joins.
    std::vector<SegmentScan> scans(input.segments.size());
    int64_t lag = 0;
    for (size_t i = 0; i < input.segments.size(); ++i) {
      if (!ScanSegment(input.segments[i], input.fps, scans[i], error)) return false;
      lag = std::max(lag, scans[i].maxLag);
    }
    // Frames before the current segment: three segments of 120 frames start at 0, 120 and 240.
    int64_t offset = 0;
    for (size_t i = 0; i < input.segments.size(); ++i) {
      if (!CopySegment(i, offset, scans[i], lag, source->codecpar, error)) return false;
      offset += input.frames[i];
    }
    // No packet end reaches this limit, so the rest of the WAV is encoded and the encoder flushed,
    // including sound after the last picture.
    if (!SoundUpTo(INT64_MAX, error)) return false;
    result = av_write_trailer(out);
    if (result < 0) {
      error = "cannot finish " + path + ": " + AvError(result);
      return false;
    }
    // Closing flushes buffered bytes, so a write error can first show here. It also nulls `pb`,
    // which keeps the destructor from closing it again.
    result = avio_closep(&out->pb);
    if (result < 0) {
      error = "cannot close " + path + ": " + AvError(result);
      return false;
    }
    return true;
  }
};

}  // namespace

bool vantJoinSegments(const vantJoinInput& input, const std::string& path, const std::string& extension,
                      std::string& error) {
  Join join(input);
  return join.Run(path, extension, error);
}
