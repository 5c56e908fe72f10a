// The microphone capture exports; the desktop-audio format, poll and close
// are the same functions under second names.
#include <memory>
#include <utility>

#include "capi/device/capture_calls.h"
#include "capi/device/capture_handles.h"
#include "capi/export_alias.h"
#include "device/capture_backends.h"

using namespace vantorel;
using namespace vantorel::capi;

extern "C" {

vantorel_audio_capture_config vantorel_audio_capture_config_microphone(uint64_t time_base_num,
                                                                       uint32_t time_base_den) {
  // Value-initialised, so any field not set below is zero. Source 0 is the only source the open
  // accepts.
  vantorel_audio_capture_config config{};
  config.source = 0;
  config.time_base_num = time_base_num;
  config.time_base_den = time_base_den;
  config.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
  return config;
}

uint32_t vantorel_audio_capture_open(const vantorel_audio_capture_config* config,
                                     vantorel_audio_capture** out) {
  // config != nullptr is passed as device_open's argument check, so the lambda dereferences config
  // only behind it and fills made only on success.
  return device_open("vantorel_audio_capture_open", out, config != nullptr,
                     [&](vantorel_audio_capture*& made) {
                       // A nonzero source is refused as UNSUPPORTED and no handle is made.
                       if (config->source != 0) return uint32_t{VANTOREL_DEVICE_UNSUPPORTED};
                       // The target is left empty and only the low byte of sample_format is kept,
                       // for example 0x0103 is passed as 0x03.
                       auto source = open_microphone(AudioCaptureConfig{
                           .target = {},
                           .time_base = {config->time_base_num, config->time_base_den},
                           .sample_format = static_cast<uint8_t>(config->sample_format & 0xFF)});
                       if (!source) return device_status(source.error());
                       // The new handle takes ownership of the opened capture source.
                       made = new vantorel_audio_capture(std::move(*source));
                       return uint32_t{VANTOREL_DEVICE_OK};
                     });
}

uint32_t vantorel_audio_capture_format(vantorel_audio_capture* capture, uint32_t* sample_rate,
                                       uint16_t* channels) {
  return device_query("vantorel_audio_capture_format", capture,
                      sample_rate != nullptr && channels != nullptr, [&](auto& source) {
                        const StreamInfo& info = source->stream_info();
                        // A source whose stream is not audio answers UNSUPPORTED and leaves both
                        // outputs unwritten.
                        if (info.kind != StreamKind::Audio) {
                          return uint32_t{VANTOREL_DEVICE_UNSUPPORTED};
                        }
                        *sample_rate = info.sample_rate;
                        *channels = info.channels;
                        return uint32_t{VANTOREL_DEVICE_OK};
                      });
}

uint32_t vantorel_audio_capture_poll_frame(vantorel_audio_capture* capture,
                                           vantorel_audio_frame* frame, bool* has_frame) {
  return device_call("vantorel_audio_capture_poll_frame", capture,
                     frame != nullptr && has_frame != nullptr, [&](auto& source) {
                       // With no frame ready, has_frame is set false and the frame record is left
                       // as it was. A frame sets it true only after the copy succeeds.
                       return hand_out_polled(source->poll_frame(), *frame, *has_frame,
                                              audio_frame_copy_out);
                     });
}

uint32_t vantorel_audio_capture_close(vantorel_audio_capture* capture) {
  // close_capture runs the source's own close and turns its result into the returned status.
  return close_capture("vantorel_audio_capture_close", capture);
}

// The desktop-audio format, poll and close exports take these same bodies, so a desktop-audio
// handle is worked on as a vantorel_audio_capture.
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_audio_capture_format,
                      (vantorel_desktop_audio_capture * capture, uint32_t* sample_rate,
                       uint16_t* channels),
                      vantorel_audio_capture_format)
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_audio_capture_poll_frame,
                      (vantorel_desktop_audio_capture * capture,
                       vantorel_desktop_audio_frame* frame, bool* has_frame),
                      vantorel_audio_capture_poll_frame)
VANTOREL_EXPORT_ALIAS(uint32_t, vantorel_desktop_audio_capture_close,
                      (vantorel_desktop_audio_capture * capture), vantorel_audio_capture_close)

}  // extern "C"
