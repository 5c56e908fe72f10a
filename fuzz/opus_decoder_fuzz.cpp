// Fuzz target for the Opus decode session, driven only through its C
// functions: hostile packets go straight to libopus.
//
// The first byte picks the configuration: the rate (8, 12, 16, 24 or
// 48 kHz), mono or stereo, and the longest frame (10, 20, 60 or 120 ms).
// The rest is a run of packets, each a length byte then that many payload
// bytes (length 255 means "flush here" instead). Every push must answer 0
// (one frame queued) or 13 (nothing queued; the session stays usable), and
// 14 after a flush. A queued frame holds a whole number of sample frames,
// at most the configured frame's worth (exactly that for a lost packet),
// and carries the packet's pts and duration with the configured layout.
#include <vantorel/pipeline.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_require.h"

namespace {

constexpr std::array<uint32_t, 5> kRates = {8000, 12000, 16000, 24000, 48000};
constexpr std::array<uint32_t, 4> kFrameMs = {10, 20, 60, 120};
constexpr uint8_t kFlushMark = 255;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t pick = data[0];
  const uint32_t rate = kRates[pick % kRates.size()];
  const uint16_t channels = (pick >> 3 & 1) != 0 ? 2 : 1;
  const uint32_t frame_ms = kFrameMs[(pick >> 4) % kFrameMs.size()];
  const uint64_t frame_samples = uint64_t{rate} * frame_ms / 1000;

  const auto config = vantorel_audio_decode_config_opus(rate, channels, frame_ms, 1000);
  vantorel_audio_decode_session* session = nullptr;
  FUZZ_REQUIRE(vantorel_audio_decode_session_open(&config, &session) == VANTOREL_PIPELINE_OK);
  FUZZ_REQUIRE(session != nullptr);

  bool flushed = false;
  int64_t pts = 0;
  for (size_t at = 1; at < size;) {
    const uint8_t length = data[at++];
    if (length == kFlushMark) {
      FUZZ_REQUIRE(vantorel_audio_decode_session_flush(session) == VANTOREL_PIPELINE_OK);
      flushed = true;
      continue;
    }
    const size_t taken = length < size - at ? length : size - at;
    vantorel_packet packet{};
    packet.data = taken == 0 ? nullptr : const_cast<uint8_t*>(data + at);
    packet.size = taken;
    packet.pts = pts;
    packet.duration = pts * 3 - 7;
    at += taken;
    const uint32_t status = vantorel_audio_decode_session_push_packet(session, &packet);

    vantorel_decoded_audio_frame frame;
    std::memset(&frame, 0xA5, sizeof frame);
    bool has_frame = false;
    FUZZ_REQUIRE(vantorel_audio_decode_session_poll_frame(session, &frame, &has_frame) ==
                 VANTOREL_PIPELINE_OK);
    if (flushed) {
      FUZZ_REQUIRE(status == VANTOREL_PIPELINE_DECODER_CLOSED);
      FUZZ_REQUIRE(!has_frame);
    } else if (status == VANTOREL_PIPELINE_OK) {
      FUZZ_REQUIRE(has_frame);
      const uint64_t frame_bytes = uint64_t{channels} * sizeof(float);
      FUZZ_REQUIRE(frame.size % frame_bytes == 0);
      FUZZ_REQUIRE(frame.size / frame_bytes <= frame_samples);
      if (taken == 0) FUZZ_REQUIRE(frame.size / frame_bytes == frame_samples);
      FUZZ_REQUIRE((frame.data == nullptr) == (frame.size == 0));
      FUZZ_REQUIRE(frame.pts == pts);
      FUZZ_REQUIRE(frame.duration == pts * 3 - 7);
      FUZZ_REQUIRE(frame.sample_rate == rate);
      FUZZ_REQUIRE(frame.channels == channels);
      FUZZ_REQUIRE(frame.reserved0 == 0);
      FUZZ_REQUIRE(frame.sample_format == VANTOREL_SAMPLE_FORMAT_F32);
      vantorel_decoded_audio_frame_free(&frame);
    } else {
      FUZZ_REQUIRE(status == VANTOREL_PIPELINE_DECODER_FAILURE);
      FUZZ_REQUIRE(!has_frame);
    }
    ++pts;
  }
  vantorel_audio_decode_session_close(session);
  return 0;
}
