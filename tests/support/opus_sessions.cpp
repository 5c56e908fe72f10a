/*
 * Test helpers around the Opus encode and decode sessions. sine_and_noise makes a test signal;
 * encode_signal cuts it into 20 ms blocks, wraps each with pcm_record and copies out each polled
 * packet with take_encoded. decode_payloads runs payloads back through one decoder, and snr_db
 * compares the result with the input. ogg_opus_file puts encoded packets after OpusHead and
 * OpusTags pages through ogg_mux.
 */
#include "support/opus_sessions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <string_view>

#include "common/byte_writer.h"
#include "common/opus_header.h"
#include "support/ogg_c_helpers.h"

namespace vantorel::test {

std::vector<float> sine_and_noise(uint32_t sample_rate, uint16_t channels, std::size_t frames) {
  std::vector<float> out(frames * channels);
  uint32_t noise = 0x2545F491u;
  for (std::size_t i = 0; i < frames; ++i) {
    // The middle fifth of the frames gets noise: with 1000 frames, that is frames 400 to 599.
    const bool burst = i >= frames * 2 / 5 && i < frames * 3 / 5;
    for (uint16_t c = 0; c < channels; ++c) {
      const double freq = c == 0 ? 440.0 : 660.0;
      double v = 0.5 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / sample_rate);
      if (burst) {
        // This is a xorshift32 step. The state advances once per channel sample, so each channel
        // of a frame gets different noise, and the fixed seed makes every call produce the same
        // signal.
        noise ^= noise << 13;
        noise ^= noise >> 17;
        noise ^= noise << 5;
        // The state is scaled into 0 to 1, centred and multiplied by 0.2, so it adds at most 0.1
        // either way and samples stay within ±0.6.
        v += 0.2 * (static_cast<double>(noise) / 4294967295.0 - 0.5);
      }
      out[i * channels + c] = static_cast<float>(v);
    }
  }
  return out;
}

vantorel_audio_frame pcm_record(std::span<const float> samples, uint32_t sample_rate,
                                uint16_t channels, int64_t pts, int64_t duration) {
  vantorel_audio_frame record{};
  record.pts = pts;
  record.duration = duration;
  record.sample_rate = sample_rate;
  record.channels = channels;
  record.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
  // The record points into `samples` without copying, so the span must outlive every use of the
  // record; the const_cast exists only because the record's field is non-const.
  record.data = samples.empty()
                    ? nullptr
                    : reinterpret_cast<uint8_t*>(const_cast<float*>(samples.data()));
  record.size = samples.size_bytes();
  return record;
}

EncodedPacket take_encoded(vantorel_pipeline_ffi_packet& record) {
  EncodedPacket out{record.pts, record.dts, record.duration, record.keyframe, record.discard, {}};
  // The bytes are copied before the record is freed, and a zero size leaves data empty without
  // reading record.data.
  if (record.size != 0) out.data.assign(record.data, record.data + record.size);
  vantorel_pipeline_ffi_packet_free(&record);
  return out;
}

std::vector<EncodedPacket> encode_signal(std::span<const float> signal, uint32_t sample_rate,
                                         uint16_t channels, uint32_t bitrate) {
  std::vector<EncodedPacket> packets;
  auto config = vantorel_audio_encode_config_opus(sample_rate, channels, 1, 50);
  config.bitrate = bitrate;
  vantorel_audio_encode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_encoder_open(&config, &raw), VANTOREL_PIPELINE_OK);
  AudioEncoderPtr encoder(raw);
  if (!encoder) return packets;
  // This is the number of samples per channel in 20 ms: 48000 / 50 = 960, so a stereo block is
  // 1920 floats; a trailing partial block is never pushed.
  const std::size_t frame = sample_rate / 50;
  const std::size_t block = frame * channels;
  for (std::size_t at = 0; at + block <= signal.size(); at += block) {
    // pts counts sample frames: at 48 kHz stereo, the second block starts at float 1920, which is
    // pts 960.
    const auto pts = static_cast<int64_t>(at / channels);
    auto record = pcm_record(signal.subspan(at, block), sample_rate, channels, pts,
                             static_cast<int64_t>(frame));
    EXPECT_EQ(vantorel_audio_encode_session_push_pcm(encoder.get(), &record), VANTOREL_PIPELINE_OK);
    vantorel_pipeline_ffi_packet packet;
    bool has_packet = false;
    EXPECT_EQ(vantorel_audio_encode_session_poll_packet(encoder.get(), &packet, &has_packet),
              VANTOREL_PIPELINE_OK);
    // Each pushed 20 ms block must yield exactly one packet straight away, because only one poll
    // is made per push.
    EXPECT_TRUE(has_packet);
    if (has_packet) packets.push_back(take_encoded(packet));
  }
  return packets;
}

std::vector<float> decode_payloads(std::span<const std::vector<uint8_t>> payloads,
                                   uint32_t sample_rate, uint16_t channels, uint32_t max_frame_ms) {
  std::vector<float> out;
  const auto config = vantorel_audio_decode_config_opus(sample_rate, channels, max_frame_ms, 1000);
  vantorel_audio_decode_session* raw = nullptr;
  EXPECT_EQ(vantorel_audio_decode_session_open(&config, &raw), VANTOREL_PIPELINE_OK);
  AudioDecoderPtr decoder(raw);
  if (!decoder) return out;
  for (const auto& payload : payloads) {
    vantorel_packet packet{};
    // An empty payload is passed with null data and a size of zero.
    packet.data = payload.empty() ? nullptr : const_cast<uint8_t*>(payload.data());
    packet.size = payload.size();
    EXPECT_EQ(vantorel_audio_decode_session_push_packet(decoder.get(), &packet),
              VANTOREL_PIPELINE_OK);
    vantorel_decoded_audio_frame frame{};
    bool has_frame = false;
    EXPECT_EQ(vantorel_audio_decode_session_poll_frame(decoder.get(), &frame, &has_frame),
              VANTOREL_PIPELINE_OK);
    // A push that yields no frame adds nothing, so the decoded length can fall short of the
    // payload count times the frame size.
    if (!has_frame) continue;
    const auto samples = floats_of({frame.data, frame.size});
    out.insert(out.end(), samples.begin(), samples.end());
    // floats_of has already copied the frame's samples before the frame is freed.
    vantorel_decoded_audio_frame_free(&frame);
  }
  return out;
}

std::vector<uint8_t> ogg_opus_file(std::span<const EncodedPacket> packets, uint32_t input_rate,
                                   uint16_t channels) {
  std::vector<OggMuxInput> pages;
  MallocBuffer head;
  ByteWriter head_writer(head);
  write_opus_head(head_writer, OpusHeader{.channels = static_cast<uint8_t>(channels),
                                          .pre_skip = kOpusPreSkip,
                                          .input_rate = input_rate});
  // The OpusHead and OpusTags packets each get a page of their own with granule position 0.
  pages.push_back({{head.data(), head.data() + head.size()}, 0, false});

  MallocBuffer tag_bytes;
  ByteWriter tags(tag_bytes);
  constexpr std::string_view kVendor = "vantorel";
  // The OpusTags packet is the eight-byte magic, the little-endian vendor length, the vendor
  // string, then a comment count of zero.
  tags.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("OpusTags"), 8));
  tags.le32(static_cast<uint32_t>(kVendor.size()));
  tags.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(kVendor.data()),
                                      kVendor.size()));
  tags.le32(0);  // no comments
  pages.push_back({{tag_bytes.data(), tag_bytes.data() + tag_bytes.size()}, 0, false});

  // 20 ms is 960 samples at 48 kHz, the rate every granule position counts.
  int64_t granule = kOpusPreSkip;
  for (std::size_t i = 0; i < packets.size(); ++i) {
    // The granule starts at the pre-skip, so the first packet's page ends at 312 + 960 = 1272 and
    // n packets end at 312 + 960n; only the last packet is marked as ending the stream.
    granule += 960;
    pages.push_back({packets[i].data, granule, i + 1 == packets.size()});
  }
  // A fixed serial keeps the output bytes the same from run to run.
  return ogg_mux(0x5EED, pages);
}

double snr_db(std::span<const float> reference, std::span<const float> decoded) {
  // Only the common prefix is compared, so extra samples in either span are ignored.
  const std::size_t n = std::min(reference.size(), decoded.size());
  double signal = 0;
  double error = 0;
  for (std::size_t i = 0; i < n; ++i) {
    signal += double{reference[i]} * reference[i];
    const double d = double{reference[i]} - decoded[i];
    error += d * d;
  }
  // Identical samples, including two empty spans, would otherwise divide by zero, so 1000 dB
  // stands for a perfect match. For example, signal power 1 and error power 0.01 give 20 dB.
  if (error == 0) return 1000;
  return 10 * std::log10(signal / error);
}

std::vector<float> floats_of(std::span<const uint8_t> bytes) {
  // Trailing bytes short of a whole float are dropped, so 10 bytes give 2 floats; memcpy avoids
  // reading the bytes through a possibly misaligned float pointer.
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

}  // namespace vantorel::test
