// The VA-API video encoder exports: the configuration constructors and the
// open. The close is the encoders' shared one (encoder_api.cpp).
#include <cstddef>
#include <memory>
#include <utility>

#include "capi/pipeline/pipeline_call.h"
#include "capi/pipeline/video_encoder_open.h"
#include "encode/vaapi_encoder.h"

using namespace vantorel;
using namespace vantorel::capi;

namespace {

// These asserts pin the record's size, alignment and field offsets. If the C layout changes, this
// fails to compile instead of quietly moving the fields that callers write.
static_assert(sizeof(vantorel_auto_video_encode_config) == 80);
static_assert(alignof(vantorel_auto_video_encode_config) == 8);
static_assert(offsetof(vantorel_auto_video_encode_config, time_base_num) == 16);
static_assert(offsetof(vantorel_auto_video_encode_config, time_base_den) == 24);
static_assert(offsetof(vantorel_auto_video_encode_config, bitrate) == 32);
static_assert(offsetof(vantorel_auto_video_encode_config, option_flag) == 36);
static_assert(offsetof(vantorel_auto_video_encode_config, device) == 40);
static_assert(offsetof(vantorel_auto_video_encode_config, device.device_pointer) == 48);
static_assert(offsetof(vantorel_auto_video_encode_config, device.device_handle) == 56);
static_assert(offsetof(vantorel_auto_video_encode_config, gop_length) == 64);
static_assert(offsetof(vantorel_auto_video_encode_config, reserved_flag) == 68);
static_assert(offsetof(vantorel_auto_video_encode_config, reserved_a) == 72);
static_assert(offsetof(vantorel_auto_video_encode_config, reserved_b) == 76);

// The highest device kind the open accepts.
constexpr uint32_t kHandleDeviceKind = 5;

// The device the record names: kinds 1 to 4 with a pointer, kind 5 always.
std::optional<EncoderDevice> device_of(const vantorel_gpu_native_handle& device) {
  // Kind 5 always yields a device built from device_handle, even when that handle is 0. Kinds 1 to
  // 4 need a nonzero device_pointer. Anything else gives no device, for example kind 0 (the zeroed
  // default) or kind 3 with pointer 0.
  const uint32_t kind = device.device_kind;
  if (kind == kHandleDeviceKind) return EncoderDevice{kind, 0, device.device_handle};
  if (kind >= 1 && kind <= 4 && device.device_pointer != 0)
    return EncoderDevice{kind, device.device_pointer, 0};
  return std::nullopt;
}

}  // namespace

namespace vantorel::capi {

// The export name, the record, the output slot and a builder go to pipeline_open. The builder
// turns a checked record into a heap handle or a status.
uint32_t open_video_encoder(const vantorel_auto_video_encode_config* config,
                            vantorel_auto_encoder** out, const va::VaPlatform& platform) {
  using Opened = std::expected<std::unique_ptr<EncoderHandle>, uint32_t>;
  return pipeline_open("vantorel_auto_encoder_open", config, out,
                       [&](const vantorel_auto_video_encode_config& c) -> Opened {
                         // Kinds above 5 are rejected outright. Kinds 0 to 5 pass here even when
                         // device_of gives no device, and in that case the request simply carries
                         // no device.
                         if (c.device.device_kind > kHandleDeviceKind)
                           return std::unexpected(VANTOREL_PIPELINE_INVALID_ARGUMENT);
                         // The input mode is fixed to Upload whatever the record says. The
                         // reserved fields are never read.
                         const VideoEncoderConfig request{
                             .device = device_of(c.device),
                             .time_base_num = c.time_base_num,
                             .time_base_den = c.time_base_den,
                             .width = c.width,
                             .height = c.height,
                             .bitrate = c.bitrate,
                             .gop_length = c.gop_length,
                             .input_mode = EncoderInputMode::Upload,
                             .option_flag = c.option_flag,
                             .codec = c.codec,
                         };
                         // The platform comes from the caller, so this builder is not tied to the
                         // default VA platform.
                         auto encoder = VaapiEncoder::open_with_fallback(request, platform);
                         // The encoder's error passes through kEncoderStatus to become a C status.
                         if (!encoder) return std::unexpected(kEncoderStatus(encoder.error()));
                         // The encoder is moved into a new handle, and the builder's result owns
                         // it.
                         return std::make_unique<EncoderHandle>(std::move(*encoder));
                       });
}

}  // namespace vantorel::capi

extern "C" {

vantorel_auto_video_encode_config vantorel_auto_video_encode_config_new(vantorel_codec codec,
                                                                        uint32_t width,
                                                                        uint32_t height,
                                                                        uint64_t time_base_num,
                                                                        uint32_t time_base_den) {
  // Every field is set explicitly below, so no field depends on the caller.
  vantorel_auto_video_encode_config config{};
  config.codec = codec;
  config.width = width;
  config.height = height;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  // Zero bitrate and zero option flags are the defaults the caller can change before the open.
  config.bitrate = 0;
  config.option_flag = 0;
  // A zeroed device has kind 0, which device_of maps to no device.
  config.device = vantorel_gpu_native_handle{};
  // The GOP length starts at 1.
  config.gop_length = 1;
  config.reserved_flag = 0;
  config.reserved_a = 0;
  config.reserved_b = 0;
  return config;
}

vantorel_auto_video_encode_config vantorel_auto_video_encode_config_h264(uint32_t width,
                                                                         uint32_t height,
                                                                         uint64_t time_base_num,
                                                                         uint32_t time_base_den) {
  // This is the H.264 shortcut: the same defaults with the codec fixed.
  return vantorel_auto_video_encode_config_new(VANTOREL_CODEC_H264, width, height, time_base_num,
                                               time_base_den);
}

uint32_t vantorel_auto_encoder_open(const vantorel_auto_video_encode_config* config,
                                    vantorel_auto_encoder** out) {
  // The export always uses the default VA platform. open_video_encoder accepts any other.
  return open_video_encoder(config, out, va::default_va_platform());
}

}  // extern "C"
