// The VA-API video decode session exports.
#include <cstddef>
#include <memory>
#include <utility>

#include "capi/device/frame_copy.h"
#include "capi/pipeline/decode_session_handle.h"
#include "capi/pipeline/pipeline_call.h"
#include "capi/records.h"
#include "decode/vaapi_video_decoder.h"

using namespace vantorel;
using namespace vantorel::capi;

namespace {

// These checks pin the C record's size, alignment and field offsets, so a mismatch between this
// build's layout and the one callers compile against stops the build instead of reading fields
// from the wrong place.
static_assert(sizeof(vantorel_auto_video_decode_config) == 56);
static_assert(alignof(vantorel_auto_video_decode_config) == 8);
static_assert(offsetof(vantorel_auto_video_decode_config, time_base_num) == 16);
static_assert(offsetof(vantorel_auto_video_decode_config, time_base_den) == 24);
static_assert(offsetof(vantorel_auto_video_decode_config, option_flag) == 32);
static_assert(offsetof(vantorel_auto_video_decode_config, codec_config) == 40);
static_assert(offsetof(vantorel_auto_video_decode_config, codec_config_size) == 48);

}  // namespace

namespace vantorel::capi {

// The whole open runs inside pipeline_open, which rejects a NULL config or out, sets *out to NULL
// first and stores a handle only when the lambda returns one. The platform is a parameter so the
// VA display can be probed on a platform other than the machine's default.
uint32_t decode_session_open_on(const vantorel_auto_video_decode_config* config,
                                vantorel_decode_session** out, const va::VaPlatform& platform) {
  using Opened = std::expected<std::unique_ptr<vantorel_decode_session>, uint32_t>;
  return pipeline_open(
      "vantorel_decode_session_open", config, out,
      [&](const vantorel_auto_video_decode_config& c) -> Opened {
        // A NULL codec_config with a nonzero size is refused before anything is copied; a NULL
        // pointer with size 0 passes as an empty configuration.
        if (!data_ok(c.codec_config, c.codec_config_size)) {
          return std::unexpected(VANTOREL_PIPELINE_INVALID_ARGUMENT);
        }
        // The codec configuration bytes are copied into a shared buffer, so the caller's array
        // only needs to live for this call. Width and height become the decoder's maximum size,
        // output is always CPU memory, and codec and option_flag keep only their low byte: a codec
        // value of 0x10B would arrive as 0x0B.
        const VideoDecodeConfig decode_config{
            .codec_config = SharedBytes::copy_of(caller_bytes(c.codec_config, c.codec_config_size)),
            .time_base_num = c.time_base_num,
            .time_base_den = c.time_base_den,
            .max_width = c.width,
            .max_height = c.height,
            .output_mode = DecoderOutputMode::Cpu,
            .option_flag = static_cast<uint8_t>(c.option_flag & 0xFF),
            .codec = static_cast<uint8_t>(c.codec & 0xFF),
        };
        auto decoder = open_video_decoder(decode_config, platform);
        // The decoder's error kind is looked up in the decoder status table here, inside the trap,
        // so a kind outside the table answers the fault status rather than reading past the table.
        if (!decoder) return std::unexpected(kDecoderStatus(decoder.error()));
        // pipeline_open releases this pointer into *out only after the lambda returns, so a fault
        // before that point frees the decoder as it unwinds.
        return std::make_unique<vantorel_decode_session>(std::move(*decoder));
      });
}

}  // namespace vantorel::capi

extern "C" {

// Every field, padding included, is zeroed before assignment, and option_flag is always 0. The
// codec_config pointer is stored as given, not copied, so it must stay valid until the open that
// reads it.
vantorel_auto_video_decode_config vantorel_auto_video_decode_config_new(
    vantorel_codec codec, uint32_t width, uint32_t height, uint64_t time_base_num,
    uint32_t time_base_den, const uint8_t* codec_config, size_t codec_config_size) {
  vantorel_auto_video_decode_config config{};
  config.codec = codec;
  config.width = width;
  config.height = height;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  config.option_flag = 0;
  config.codec_config = codec_config;
  config.codec_config_size = codec_config_size;
  return config;
}

uint32_t vantorel_decode_session_open(const vantorel_auto_video_decode_config* config,
                                      vantorel_decode_session** out) {
  return decode_session_open_on(config, out, va::default_va_platform());
}

uint32_t vantorel_decode_session_push_packet(vantorel_decode_session* session,
                                             const vantorel_packet* packet) {
  // A NULL packet answers invalid argument; a packet with NULL data and a nonzero size is refused
  // too, and testing packet == nullptr first keeps that second check from reading through NULL.
  return pipeline_call("vantorel_decode_session_push_packet", session, packet != nullptr,
                       packet == nullptr || data_ok(packet->data, packet->size),
                       [&](std::unique_ptr<VideoDecoder>& decoder) {
                         // The payload is viewed, not copied: a decoder copies what it keeps
                         // (the slice bytes go into VA buffers) before the push returns.
                         const auto borrowed = packet_borrow_in(*packet);
                         // packet_borrow_in can only fail on data the data_ok check already
                         // refused, so a failure here is a broken invariant that ensure turns into
                         // a fault.
                         ensure(borrowed.has_value(), "packet data checked before the push");
                         return kDecoderStatus.signed_form(decoder->push_packet(*borrowed));
                       });
}

uint32_t vantorel_decode_session_poll_frame(vantorel_decode_session* session,
                                            vantorel_decoded_video_frame* frame, bool* has_frame) {
  return pipeline_call("vantorel_decode_session_poll_frame", session,
                       frame != nullptr && has_frame != nullptr, true,
                       [&](std::unique_ptr<VideoDecoder>& decoder) -> uint32_t {
                         // The decoder answers an error, an empty optional when no picture is
                         // ready, or a picture.
                         auto next = decoder->poll_frame();
                         if (!next) return kDecoderStatus(next.error());
                         // With nothing ready, the frame record is left exactly as it was.
                         if (!*next) {
                           *has_frame = false;
                           return VANTOREL_PIPELINE_OK;
                         }
                         // A picture without CPU bytes (a lent DMA-BUF) cannot cross the C
                         // interface: it is dropped and the poll answers unsupported.
                         if (!camera_frame_from_video_frame(std::move(**next), *frame)) {
                           // has_frame is not written on this path, so a caller should read it
                           // only after an OK status.
                           return VANTOREL_PIPELINE_UNSUPPORTED;
                         }
                         *has_frame = true;
                         return VANTOREL_PIPELINE_OK;
                       });
}

uint32_t vantorel_decode_session_flush(vantorel_decode_session* session) {
  // Flush needs no pointer besides the handle, so both checks pass as true; pipeline_call still
  // answers for a NULL or poisoned handle.
  return pipeline_call("vantorel_decode_session_flush", session, true, true,
                       [](std::unique_ptr<VideoDecoder>& decoder) {
                         return kDecoderStatus.signed_form(decoder->flush());
                       });
}

void vantorel_decode_session_close(vantorel_decode_session* session) {
  // NULL is ignored and the poisoned mark is not looked at; the decoder is released inside the
  // trap and the handle is freed either way.
  pipeline_close("vantorel_decode_session_close", session);
}

}  // extern "C"
