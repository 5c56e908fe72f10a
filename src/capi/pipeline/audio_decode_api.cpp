// The Opus decode session exports.
#include <cstddef>
#include <memory>
#include <utility>

#include "capi/device/frame_copy.h"
#include "capi/pipeline/audio_decode_handle.h"
#include "capi/pipeline/pipeline_call.h"
#include "capi/records.h"

using namespace vantorel;
using namespace vantorel::capi;

namespace {

// These checks pin the C record's layout: 32 bytes, 8-byte alignment, and the duration numerator
// and denominator at offsets 16 and 24.
static_assert(sizeof(vantorel_audio_decode_config) == 32);
static_assert(alignof(vantorel_audio_decode_config) == 8);
static_assert(offsetof(vantorel_audio_decode_config, frame_duration_num) == 16);
static_assert(offsetof(vantorel_audio_decode_config, frame_duration_den) == 24);

}  // namespace

extern "C" {

vantorel_audio_decode_config vantorel_audio_decode_config_opus(uint32_t sample_rate,
                                                               uint16_t channels,
                                                               uint64_t frame_duration_num,
                                                               uint32_t frame_duration_den) {
  // Value-initialising the record zeroes every field that is not set below, padding included.
  vantorel_audio_decode_config config{};
  config.codec = VANTOREL_CODEC_OPUS;
  config.sample_rate = sample_rate;
  config.channels = channels;
  config.frame_duration_num = frame_duration_num;
  config.frame_duration_den = frame_duration_den;
  return config;
}

uint32_t vantorel_audio_decode_session_open(const vantorel_audio_decode_config* config,
                                            vantorel_audio_decode_session** out) {
  using Opened = std::expected<std::unique_ptr<vantorel_audio_decode_session>, uint32_t>;
  return pipeline_open(
      "vantorel_audio_decode_session_open", config, out,
      [](const vantorel_audio_decode_config& c) -> Opened {
        // The codec is checked first. A non-Opus config with a sample rate of 0 therefore answers
        // UNSUPPORTED, not INVALID_INPUT.
        if (c.codec != VANTOREL_CODEC_OPUS) return std::unexpected(VANTOREL_PIPELINE_UNSUPPORTED);
        if (c.sample_rate == 0 || c.channels == 0) {
          return std::unexpected(VANTOREL_PIPELINE_INVALID_INPUT);
        }
        // The frame duration fraction is passed through unchanged; only OpusDecoder::open judges
        // it.
        auto decoder = vantorel::OpusDecoder::open(vantorel::OpusDecoderConfig{
            .frame_duration_num = c.frame_duration_num,
            .frame_duration_den = c.frame_duration_den,
            .sample_rate = c.sample_rate,
            .channels = c.channels,
        });
        // Decoder open errors become pipeline status codes through kAudioDecoderStatus.
        if (!decoder) return std::unexpected(kAudioDecoderStatus(decoder.error()));
        // The session owns the decoder by move. The lambda answers either this handle or a status,
        // never both.
        return std::make_unique<vantorel_audio_decode_session>(std::move(*decoder));
      });
}

uint32_t vantorel_audio_decode_session_push_packet(vantorel_audio_decode_session* session,
                                                   const vantorel_packet* packet) {
  // A NULL packet fails the pointer check. The data check tests packet for NULL first, so building
  // the arguments never dereferences a NULL packet.
  return pipeline_call(
      "vantorel_audio_decode_session_push_packet", session, packet != nullptr,
      packet == nullptr || data_ok(packet->data, packet->size), [&](vantorel::OpusDecoder& decoder) {
        // The payload is viewed, not copied: the decoder keeps only the
        // samples it decodes from it.
        const auto borrowed = packet_borrow_in(*packet);
        // Since data_ok has already held, a failed borrow can only be a broken invariant, and it
        // is raised inside the trap.
        ensure(borrowed.has_value(), "packet data checked before the push");
        return kAudioDecoderStatus.signed_form(decoder.push_packet(*borrowed));
      });
}

uint32_t vantorel_audio_decode_session_poll_frame(vantorel_audio_decode_session* session,
                                                  vantorel_decoded_audio_frame* frame,
                                                  bool* has_frame) {
  // The decoder's poll result is turned into the caller's decoded-frame record by
  // audio_frame_copy_out.
  return pipeline_poll(
      "vantorel_audio_decode_session_poll_frame", session, frame, has_frame,
      [](vantorel::OpusDecoder& decoder) { return decoder.poll_frame(); }, audio_frame_copy_out);
}

uint32_t vantorel_audio_decode_session_flush(vantorel_audio_decode_session* session) {
  return pipeline_call("vantorel_audio_decode_session_flush", session, true, true,
                       [](vantorel::OpusDecoder& decoder) {
                         // flush reports nothing, so this call answers OK unless a fault is
                         // trapped.
                         decoder.flush();
                         return uint32_t{VANTOREL_PIPELINE_OK};
                       });
}

void vantorel_audio_decode_session_close(vantorel_audio_decode_session* session) {
  pipeline_close("vantorel_audio_decode_session_close", session);
}

}  // extern "C"
