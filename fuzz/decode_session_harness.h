#pragma once

// The fuzz harness of the video decode sessions (one target per codec) on the
// stand-in VA driver, driven through the C functions: parameter sets and
// frame headers are the attacker's, and one VA call of the input's choosing
// may fail.
//
// Input: a configuration byte, then packets, each a 2-byte big-endian length
// and that many payload bytes (length 0xFFFF means "flush here"). The
// configuration byte picks the codec configuration (low bit: the first
// packet is the configuration instead of a packet), a configured maximum
// size (bits 1-2), and a VA call to fail and at which of its occurrences
// (bits 3-7).
//
// Invariants: a push answers 0, 4, 5 or 13 (14 after a flush) and never
// traps a fault; every picture is packed NV12 of its own size, within the
// configured maximum, with the pts and duration of the packet that made it;
// at most 4 pictures come from one packet; after close the driver holds no
// object and saw no misuse.
#include <vantorel/pipeline.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "capi/pipeline/decode_session_handle.h"
#include "fuzz_require.h"
#include "support/stand_in_va.h"

namespace vantorel_fuzz {

using vantorel::test::StandInVa;
using vantorel::test::VaCall;

constexpr uint16_t kFlushMark = 0xFFFF;
constexpr std::array<std::array<uint32_t, 2>, 4> kMaxSizes = {
    {{0, 0}, {320, 240}, {1280, 720}, {64, 64}}};
constexpr std::array<VaCall, 14> kFailable = {
    VaCall::QueryConfigProfiles,
    VaCall::QueryConfigEntrypoints,
    VaCall::CreateConfig,
    VaCall::CreateSurfaces,
    VaCall::CreateContext,
    VaCall::QueryImageFormats,
    VaCall::CreateBuffer,
    VaCall::BeginPicture,
    VaCall::RenderPicture,
    VaCall::EndPicture,
    VaCall::SyncSurface,
    VaCall::CreateImage,
    VaCall::GetImage,
    VaCall::MapBuffer,
};

inline StandInVa& driver() {
  // One driver for the process (its render-node directory is made once);
  // every input must leave it holding nothing. It is never destroyed, so
  // that it outlives whatever the library keeps until exit; its
  // render-node directory is removed at exit all the same.
  static StandInVa* va = [] {
    auto* made = new StandInVa();
    made->set_recording(false);
    made->set_max_size(8192, 8192);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(va->nodes().dir(), ignored);
    });
    return made;
  }();
  return *va;
}

// Runs one input against a decode session of `codec`.
inline int fuzz_decode_session(vantorel_codec codec, const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  StandInVa& va = driver();
  va.clear_failures();
  const uint8_t pick = data[0];
  const auto [max_width, max_height] = kMaxSizes[(pick >> 1) & 3];
  const uint8_t failure = pick >> 3;
  if (failure < 2 * kFailable.size() && failure != 0) {
    const VaCall call = kFailable[failure % kFailable.size()];
    va.fail(call, va.calls(call) + 1 + failure / kFailable.size() * 3);
  }

  size_t at = 1;
  auto next_run = [&](uint16_t& length) {
    if (size - at < 2) return false;
    length = static_cast<uint16_t>(data[at] << 8 | data[at + 1]);
    at += 2;
    return true;
  };
  const uint8_t* config_bytes = nullptr;
  size_t config_size = 0;
  uint16_t length = 0;
  if ((pick & 1) != 0 && next_run(length) && length != kFlushMark) {
    config_size = length < size - at ? length : size - at;
    config_bytes = data + at;
    at += config_size;
  }

  const auto config = vantorel_auto_video_decode_config_new(codec, max_width, max_height, 1, 90000,
                                                            config_bytes, config_size);
  vantorel_decode_session* session = nullptr;
  FUZZ_REQUIRE(vantorel::capi::decode_session_open_on(&config, &session, va.platform()) ==
               VANTOREL_PIPELINE_OK);

  bool flushed = false;
  int64_t pts = 0;
  while (next_run(length)) {
    if (length == kFlushMark) {
      FUZZ_REQUIRE(vantorel_decode_session_flush(session) == VANTOREL_PIPELINE_OK);
      flushed = true;
      continue;
    }
    const size_t taken = length < size - at ? length : size - at;
    vantorel_packet packet{};
    packet.data = taken == 0 ? nullptr : const_cast<uint8_t*>(data + at);
    packet.size = taken;
    packet.pts = ++pts;
    packet.duration = pts * 5;
    at += taken;
    const uint32_t status = vantorel_decode_session_push_packet(session, &packet);
    if (flushed) {
      FUZZ_REQUIRE(status == VANTOREL_PIPELINE_DECODER_CLOSED);
    } else {
      FUZZ_REQUIRE(status == VANTOREL_PIPELINE_OK || status == VANTOREL_PIPELINE_UNSUPPORTED ||
                   status == VANTOREL_PIPELINE_INVALID_INPUT ||
                   status == VANTOREL_PIPELINE_DECODER_FAILURE);
    }
    int pictures = 0;
    for (;;) {
      vantorel_decoded_video_frame frame;
      std::memset(&frame, 0xA5, sizeof frame);
      bool has_frame = false;
      FUZZ_REQUIRE(vantorel_decode_session_poll_frame(session, &frame, &has_frame) ==
                   VANTOREL_PIPELINE_OK);
      if (!has_frame) break;
      ++pictures;
      FUZZ_REQUIRE(frame.width > 0 && frame.height > 0);
      FUZZ_REQUIRE(frame.width <= 8192 && frame.height <= 8192);
      if (max_width != 0) {
        FUZZ_REQUIRE(frame.width <= (max_width + 15) / 16 * 16);
        FUZZ_REQUIRE(frame.height <= (max_height + 15) / 16 * 16);
      }
      FUZZ_REQUIRE(frame.pixel_format == 0);
      FUZZ_REQUIRE(frame.size == uint64_t{frame.width} * (frame.height + frame.height / 2));
      FUZZ_REQUIRE(frame.data != nullptr);
      FUZZ_REQUIRE(frame.pts == pts);
      FUZZ_REQUIRE(frame.duration == pts * 5);
      vantorel_decoded_video_frame_free(&frame);
    }
    FUZZ_REQUIRE(pictures <= 4);
  }
  vantorel_decode_session_close(session);
  FUZZ_REQUIRE(va.nothing_live());
  FUZZ_REQUIRE(va.misuse().empty());
  return 0;
}

}  // namespace vantorel_fuzz
