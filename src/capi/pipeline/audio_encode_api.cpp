// The audio encoder exports: configuration records, open, push, poll,
// stream description and flush. The close is the encoders' shared one
// (encoder_api.cpp).
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

#include "capi/pipeline/pipeline_call.h"
#include "capi/pipeline/pipeline_records.h"
#include "capi/records.h"
#include "opus/opus_encoder.h"

using namespace vantorel;
using namespace vantorel::capi;

namespace {

// These checks pin the 40-byte C record with 8-byte alignment, sample_format at 12, the duration
// fraction at 16 and 24, and bitrate at 32.
static_assert(sizeof(vantorel_audio_encode_config) == 40);
static_assert(alignof(vantorel_audio_encode_config) == 8);
static_assert(offsetof(vantorel_audio_encode_config, sample_format) == 12);
static_assert(offsetof(vantorel_audio_encode_config, frame_duration_num) == 16);
static_assert(offsetof(vantorel_audio_encode_config, frame_duration_den) == 24);
static_assert(offsetof(vantorel_audio_encode_config, bitrate) == 32);

// The encoder behind an audio session handle. Only audio encoders are
// opened under that C type; anything else is a broken invariant.
AudioEncoder& audio_encoder_of(std::unique_ptr<CodecObject>& object) {
  // dynamic_cast yields NULL if the handle holds some other CodecObject. The ensure then raises a
  // fault inside the trap instead of using a wrong type.
  auto* encoder = dynamic_cast<AudioEncoder*>(object.get());
  ensure(encoder != nullptr, "audio encode session without an audio encoder");
  return *encoder;
}

uint32_t open_encoder(const vantorel_audio_encode_config& config,
                      std::unique_ptr<EncoderHandle>& made) {
  // The checks run in a fixed order: codec, sample format, rate and channels, and only then AAC.
  // An AAC config with F32 samples and nonzero rate and channels answers NOT_AVAILABLE, while an
  // AAC config with 0 channels answers INVALID_INPUT first.
  if (config.codec != VANTOREL_CODEC_OPUS && config.codec != VANTOREL_CODEC_AAC) {
    return VANTOREL_PIPELINE_UNSUPPORTED;
  }
  if (config.sample_format != VANTOREL_SAMPLE_FORMAT_F32) return VANTOREL_PIPELINE_UNSUPPORTED;
  if (config.sample_rate == 0 || config.channels == 0) return VANTOREL_PIPELINE_INVALID_INPUT;
  if (config.codec == VANTOREL_CODEC_AAC) return VANTOREL_PIPELINE_NOT_AVAILABLE;

  // A bitrate of 0 becomes nullopt, leaving the encoder's own default in place. FEC is off, the
  // application index is 1 and the packet loss percentage is 0 for every session.
  auto encoder = vantorel::OpusEncoder::open(vantorel::OpusEncoderConfig{
      .bitrate = config.bitrate != 0 ? std::optional<uint32_t>(config.bitrate) : std::nullopt,
      .frame_duration_num = config.frame_duration_num,
      .frame_duration_den = config.frame_duration_den,
      .sample_rate = config.sample_rate,
      .channels = config.channels,
      .fec = false,
      .application_index = 1,
      .packet_loss_percent = 0,
  });
  // Encoder errors are first turned into encoder errors by encoder_error_of, then mapped to a
  // status by kEncoderStatus. made stays empty on this path.
  if (!encoder) return kEncoderStatus(encoder_error_of(encoder.error()));
  // made is filled only on success, so every non-OK return leaves it empty for the open lambda.
  made = std::make_unique<EncoderHandle>(std::move(*encoder));
  return VANTOREL_PIPELINE_OK;
}

// The PCM record as a frame. Its bytes are viewed, not copied: the encoder
// copies them into its own buffer before the push returns.
AudioFrame borrow_frame(const vantorel_audio_frame& record) {
  AudioFrame frame;
  // view_of with a NULL owner wraps the caller's bytes without taking ownership. The view is valid
  // only for the duration of the push.
  frame.samples = SharedBytes::view_of(nullptr, record.data, record.size);
  frame.pts = record.pts;
  frame.duration = record.duration;
  frame.sample_rate = record.sample_rate;
  frame.channels = record.channels;
  // The format is written as F32 without reading the record, because push_pcm has already refused
  // any other sample format.
  frame.sample_format = kSampleFormatF32;
  return frame;
}

}  // namespace

extern "C" {

vantorel_audio_encode_config vantorel_audio_encode_config_opus(uint32_t sample_rate,
                                                               uint16_t channels,
                                                               uint64_t frame_duration_num,
                                                               uint32_t frame_duration_den) {
  // Zero-initialised first; a bitrate of 0 leaves the encoder's default in place.
  vantorel_audio_encode_config config{};
  config.codec = VANTOREL_CODEC_OPUS;
  config.sample_rate = sample_rate;
  config.channels = channels;
  config.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
  config.frame_duration_num = frame_duration_num;
  config.frame_duration_den = frame_duration_den;
  config.bitrate = 0;
  return config;
}

vantorel_audio_encode_config vantorel_audio_encode_config_aac(uint32_t sample_rate,
                                                              uint64_t frame_duration_num,
                                                              uint32_t frame_duration_den) {
  // The AAC record is built by the Opus builder with the channel count fixed at 2 and the sample
  // format at F32; only the codec is then changed.
  vantorel_audio_encode_config config =
      vantorel_audio_encode_config_opus(sample_rate, 2, frame_duration_num, frame_duration_den);
  config.codec = VANTOREL_CODEC_AAC;
  return config;
}

uint32_t vantorel_audio_encoder_open(const vantorel_audio_encode_config* config,
                                     vantorel_audio_encode_session** out) {
  using Opened = std::expected<std::unique_ptr<EncoderHandle>, uint32_t>;
  // This adapts open_encoder's status plus output parameter into the expected value that
  // pipeline_open takes.
  return pipeline_open("vantorel_audio_encoder_open", config, out,
                       [](const vantorel_audio_encode_config& c) -> Opened {
                         std::unique_ptr<EncoderHandle> made;
                         const uint32_t status = open_encoder(c, made);
                         if (status != VANTOREL_PIPELINE_OK) return std::unexpected(status);
                         return made;
                       });
}

uint32_t vantorel_audio_encode_session_push_pcm(vantorel_audio_encode_session* session,
                                                const vantorel_audio_frame* frame) {
  // Only the frame pointer is checked up front. Its format and data are checked inside the work,
  // after the poisoned check, so a non-F32 frame with NULL data and a nonzero size answers
  // UNSUPPORTED rather than INVALID_ARGUMENT.
  return pipeline_call(
      "vantorel_audio_encode_session_push_pcm", encoder_handle(session), frame != nullptr, true,
      [&](std::unique_ptr<CodecObject>& object) -> uint32_t {
        if (frame->sample_format != VANTOREL_SAMPLE_FORMAT_F32) {
          return VANTOREL_PIPELINE_UNSUPPORTED;
        }
        if (!data_ok(frame->data, frame->size)) return VANTOREL_PIPELINE_INVALID_ARGUMENT;
        return kEncoderStatus.signed_form(audio_encoder_of(object).push_pcm(borrow_frame(*frame)));
      });
}

uint32_t vantorel_audio_encode_session_poll_packet(vantorel_audio_encode_session* session,
                                                   vantorel_pipeline_ffi_packet* packet,
                                                   bool* has_packet) {
  return pipeline_poll(
      "vantorel_audio_encode_session_poll_packet", encoder_handle(session), packet, has_packet,
      [&](std::unique_ptr<CodecObject>& object) {
        // The record is cleared first, its reserved bytes 26 to 31 aside.
        auto* bytes = reinterpret_cast<unsigned char*>(packet);
        // Two memsets clear everything before reserved0 and everything from data to the end of the
        // record. The bytes between them keep whatever the caller left there.
        std::memset(bytes, 0, offsetof(vantorel_pipeline_ffi_packet, reserved0));
        std::memset(bytes + offsetof(vantorel_pipeline_ffi_packet, data), 0,
                    sizeof *packet - offsetof(vantorel_pipeline_ffi_packet, data));
        *has_packet = false;
        // Whatever poll_packet yields goes to pipeline_packet_copy_out, which fills the cleared
        // record.
        return audio_encoder_of(object).poll_packet();
      },
      pipeline_packet_copy_out);
}

uint32_t vantorel_audio_encode_session_stream_info(vantorel_audio_encode_session* session,
                                                   vantorel_pipeline_ffi_stream_info* info) {
  return pipeline_call("vantorel_audio_encode_session_stream_info", encoder_handle(session),
                       info != nullptr, true,
                       [&](std::unique_ptr<CodecObject>& object) -> uint32_t {
                         // info is first filled with fallback values: codec AAC, zero rates and
                         // channels, and no codec-private data. A caller whose call answers
                         // OTHER_ERROR sees this record.
                         info->codec = VANTOREL_CODEC_AAC;
                         info->time_base_num = 0;
                         info->time_base_den = 0;
                         info->sample_rate = 0;
                         info->channels = 0;
                         info->codec_private = nullptr;
                         info->codec_private_size = 0;
                         const StreamInfo& stream = audio_encoder_of(object).stream_info();
                         // A stream that is not audio answers OTHER_ERROR and leaves the fallback
                         // record in place.
                         if (stream.kind != StreamKind::Audio) return VANTOREL_PIPELINE_OTHER_ERROR;
                         pipeline_stream_copy_out(stream, *info);
                         return VANTOREL_PIPELINE_OK;
                       });
}

uint32_t vantorel_audio_encode_session_flush(vantorel_audio_encode_session* session) {
  return pipeline_call("vantorel_audio_encode_session_flush", encoder_handle(session), true, true,
                       [](std::unique_ptr<CodecObject>& object) {
                         // The flush result is mapped through the encoder status table, the same
                         // way the push result is.
                         return kEncoderStatus.signed_form(audio_encoder_of(object).flush());
                       });
}

}  // extern "C"
