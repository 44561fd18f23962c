/*
 * Decodes a whole media file into memory and supplies the conversion and PSNR measures to compare
 * its pictures with. vantReadVideo hands the packets of the first video and first audio stream to
 * their Decoder and turns each frame into a timestamp, planes and RGBA, or into resampled sound.
 * The decoders must be flushed before the resampler, because their last frames still pass through
 * it. vantToYUV420 produces the plane layout the reader stores, so vantPlanePSNR can compare the
 * two.
 */
#include "tests/video/vantVideoReader.h"

#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Owns one decoder context, which the destructor frees even after a failed Open. stream stays -1
// until a stream is taken, and no packet carries that index.
struct Decoder {
  AVCodecContext* codec = nullptr;
  int stream = -1;
  ~Decoder() { avcodec_free_context(&codec); }
  bool Open(AVFormatContext* format, int index) {
    const AVCodecParameters* par = format->streams[index]->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (!decoder) return false;
    codec = avcodec_alloc_context3(decoder);
    if (!codec || avcodec_parameters_to_context(codec, par) < 0) return false;
    // The codec parameters carry no time base, and the audio decoder needs it to move timestamps
    // forward when it drops priming samples.
    codec->pkt_timebase = format->streams[index]->time_base;
    stream = index;
    return avcodec_open2(codec, decoder, nullptr) >= 0;
  }
};

}  // namespace

vantVideoFile vantReadVideo(const std::string& path) {
  vantVideoFile out;
  AVFormatContext* format = nullptr;
  // The explicit protocol keeps a path with a colon, such as a:b.mp4, from being read as a URL
  // scheme.
  const std::string url = "file:" + path;
  if (avformat_open_input(&format, url.c_str(), nullptr, nullptr) < 0) {
    out.error = "cannot open " + path;
    return out;
  }
  Decoder video, audio;
  SwsContext* scaler = nullptr;
  SwrContext* resampler = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  out.ok = avformat_find_stream_info(format, nullptr) >= 0;
  if (out.ok) {
    out.container = format->iformat->name;
    out.streams = static_cast<int>(format->nb_streams);
    out.durationSeconds = format->duration > 0 ? format->duration / double(AV_TIME_BASE) : 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      const AVCodecParameters* par = format->streams[i]->codecpar;
      if (par->codec_type == AVMEDIA_TYPE_VIDEO && video.stream < 0) {
        out.ok = out.ok && video.Open(format, static_cast<int>(i));
        out.videoCodec = avcodec_get_name(par->codec_id);
        out.width = par->width;
        out.height = par->height;
        const char* pf = av_get_pix_fmt_name(static_cast<AVPixelFormat>(par->format));
        out.pixelFormat = pf ? pf : "";
        out.limitedRange = par->color_range == AVCOL_RANGE_MPEG;
        out.bt709 = par->color_space == AVCOL_SPC_BT709 && par->color_primaries == AVCOL_PRI_BT709 &&
                    par->color_trc == AVCOL_TRC_BT709;
        out.rateNum = format->streams[i]->avg_frame_rate.num;
        out.rateDen = format->streams[i]->avg_frame_rate.den;
      } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio.stream < 0) {
        out.ok = out.ok && audio.Open(format, static_cast<int>(i));
        out.audioCodec = avcodec_get_name(par->codec_id);
        const AVStream* st = format->streams[i];
        if (st->duration > 0) out.audioDuration = st->duration * av_q2d(st->time_base);
        out.sampleRate = par->sample_rate;
        out.channels = par->ch_layout.nb_channels;
      }
    }
    if (!out.ok) out.error = "cannot open the decoders";
  }
  // Takes every frame the decoder has ready, until it wants more input or reports its end. Both
  // streams share the one frame, so its data is copied out before the next is received.
  auto drain = [&](Decoder& d) {
    while (avcodec_receive_frame(d.codec, frame) >= 0) {
      if (&d == &video) {
        const AVRational tb = format->streams[d.stream]->time_base;
        if (out.framePtsMs.empty()) out.videoStart = frame->best_effort_timestamp * av_q2d(tb);
        // A timestamp of 3000 in a time base of 1/90000 becomes 33 ms.
        out.framePtsMs.push_back(av_rescale_q(frame->best_effort_timestamp, tb, AVRational{1, 1000}));
        // Other pixel formats add nothing to planes, so its indexes match those of frames only
        // while every picture has this format.
        if (frame->format == AV_PIX_FMT_YUV420P) {
          std::vector<uint8_t> yuv;
          for (int p = 0; p < 3; ++p) {
            const int w = p ? frame->width / 2 : frame->width, h = p ? frame->height / 2 : frame->height;
            // Rows are copied one by one because linesize may include padding. A 64x48 picture
            // gives 3072 bytes of Y and 768 each of U and V.
            for (int y = 0; y < h; ++y)
              yuv.insert(yuv.end(), frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p],
                         frame->data[p] + static_cast<ptrdiff_t>(y) * frame->linesize[p] + w);
          }
          out.planes.push_back(std::move(yuv));
        }
        scaler = sws_getCachedContext(scaler, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                      frame->width, frame->height, AV_PIX_FMT_RGBA,
                                      SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr,
                                      nullptr);
        // Set for each frame, since a change of size or format makes the call above return a new
        // context with default settings. The matrix is BT.709, the source range follows the
        // frame's tag, and the output is full range.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709),
                                 frame->color_range == AVCOL_RANGE_JPEG, sws_getCoefficients(SWS_CS_ITU709), 1, 0,
                                 1 << 16, 1 << 16);
        std::vector<uint8_t> rgba(static_cast<size_t>(frame->width) * frame->height * 4);
        uint8_t* dst[1] = {rgba.data()};
        const int stride[1] = {frame->width * 4};
        sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, dst, stride);
        out.frames.push_back(std::move(rgba));
      } else {
        // Set up from the first decoded frame, which tells the actual format, layout and rate; a
        // null resampler therefore also marks the moment to take audioStart.
        if (!resampler) {
          out.audioStart = frame->best_effort_timestamp * av_q2d(format->streams[d.stream]->time_base);
          AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
          swr_alloc_set_opts2(&resampler, &stereo, AV_SAMPLE_FMT_S16, 44100, &frame->ch_layout,
                              static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
          swr_init(resampler);
        }
        // An upper bound that includes samples still held in the resampler: 960 at 48 kHz make 882
        // at 44.1 kHz, plus those. got may be smaller and counts samples per channel, hence the
        // factor 2 below.
        const int room = swr_get_out_samples(resampler, frame->nb_samples);
        std::vector<int16_t> samples(static_cast<size_t>(room > 0 ? room : 0) * 2);
        uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(samples.data())};
        const int got = swr_convert(resampler, dst, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got > 0) out.audio.insert(out.audio.end(), samples.begin(), samples.begin() + 2 * got);
      }
      av_frame_unref(frame);
    }
  };
  while (out.ok && av_read_frame(format, packet) >= 0) {
    Decoder* d = packet->stream_index == video.stream ? &video : packet->stream_index == audio.stream ? &audio : nullptr;
    if (d && avcodec_send_packet(d->codec, packet) >= 0) drain(*d);
    av_packet_unref(packet);
  }
  for (Decoder* d : {&video, &audio}) {
    if (!d->codec) continue;
    // A null packet starts the flush, which releases frames the decoder held back, for instance
    // for reordering.
    avcodec_send_packet(d->codec, nullptr);
    drain(*d);
  }
  if (resampler) {
    // The resampler's rest (Opus is resampled from 48 kHz).
    std::vector<int16_t> samples(8192 * 2);
    uint8_t* dst[1] = {reinterpret_cast<uint8_t*>(samples.data())};
    const int got = swr_convert(resampler, dst, 8192, nullptr, 0);
    if (got > 0) out.audio.insert(out.audio.end(), samples.begin(), samples.begin() + 2 * got);
  }
  swr_free(&resampler);
  sws_freeContext(scaler);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avformat_close_input(&format);
  return out;
}

double vantPSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // Every fourth byte is alpha and stays out of both the sum and n.
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
    ++n;
  }
  if (sum == 0) return 99;
  // If every channel is off by 1, the mean is 1 and the result about 48.1 dB.
  return 10 * std::log10(255.0 * 255.0 / (sum / n));
}

double vantPlanePSNR(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const double d = double(a[i]) - double(b[i]);
    sum += d * d;
  }
  if (sum == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (sum / a.size()));
}

// Expects rows without padding and an even width and height; returns an empty vector when no
// scaler can be made.
std::vector<uint8_t> vantToYUV420(const std::vector<uint8_t>& rgba, int width, int height) {
  SwsContext* scaler = sws_getContext(width, height, AV_PIX_FMT_RGBA, width, height, AV_PIX_FMT_YUV420P,
                                      SWS_BICUBIC | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  std::vector<uint8_t> yuv(static_cast<size_t>(width) * height * 3 / 2);
  if (!scaler) return {};
  sws_setColorspaceDetails(scaler, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0, 0,
                           1 << 16, 1 << 16);
  const uint8_t* src[1] = {rgba.data()};
  const int srcStride[1] = {width * 4};
  // For 64x48, U starts at 3072, V at 3840, and the buffer ends at 4608.
  uint8_t* dst[3] = {yuv.data(), yuv.data() + width * height, yuv.data() + width * height * 5 / 4};
  const int dstStride[3] = {width, width / 2, width / 2};
  sws_scale(scaler, src, srcStride, 0, height, dst, dstStride);
  sws_freeContext(scaler);
  return yuv;
}
