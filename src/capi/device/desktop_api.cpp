// The desktop-capture and desktop-audio exports of this platform: the
// configuration constructors, the opens, which make no handle, and the
// desktop polls, which copy a picture into the 88-byte record.
#include "capi/device/capture_calls.h"
#include "capi/device/capture_handles.h"
#include "capi/device/refused_open.h"
#include "device/desktop/desktop_capture.h"
#include "vantorel/device.h"

using namespace vantorel::capi;

extern "C" {

vantorel_desktop_capture_config vantorel_desktop_capture_config_screen(
    uint32_t selector, uint64_t source, uint32_t options, vantorel_desktop_capture_extra extra) {
  // kind is 0 and reserved0 is zeroed. selector, source, options and extra are passed through as
  // given.
  return vantorel_desktop_capture_config{
      .kind = 0,
      .selector = selector,
      .source = source,
      .options = options,
      .reserved0 = 0,
      .extra = extra,
  };
}

uint32_t vantorel_desktop_capture_open(const vantorel_desktop_capture_config* config,
                                       vantorel_desktop_capture** out) {
  // No handle is made. config != nullptr is the argument check, and the status comes from
  // desktop_capture_open_error given the low byte of kind, so a kind of 0x100 is read as 0.
  return refused_open("vantorel_desktop_capture_open", out, config != nullptr, [&] {
    return device_status(
        vantorel::desktop_capture_open_error(static_cast<uint8_t>(config->kind & 0xFF)));
  });
}

uint32_t vantorel_desktop_capture_poll_frame(vantorel_desktop_capture* capture,
                                             vantorel_desktop_frame* frame, bool* has_frame) {
  // Same body as the camera poll; desktop_frame_from_video_frame copies the picture into the
  // desktop record.
  return poll_picture("vantorel_desktop_capture_poll_frame", capture, frame, has_frame,
                      desktop_frame_from_video_frame);
}

uint32_t vantorel_desktop_capture_poll_frame_blocking(vantorel_desktop_capture* capture,
                                                      uint32_t timeout_ms,
                                                      vantorel_desktop_frame* frame) {
  // wait_for_picture splits the timeout, so 1500 ms gives 1 second and 500,000,000 nanoseconds; on
  // a failed wait the record is left unwritten.
  return wait_for_picture("vantorel_desktop_capture_poll_frame_blocking", capture, timeout_ms,
                          frame, desktop_frame_from_video_frame);
}

vantorel_desktop_audio_capture_config vantorel_desktop_audio_capture_config_loopback(
    uint64_t time_base_num, uint32_t time_base_den) {
  // kind 0, pid 0 and a false process_flag. Padding and reserved fields are zero and the sample
  // format is F32.
  return vantorel_desktop_audio_capture_config{
      .kind = 0,
      .reserved = 0,
      .pid = 0,
      .process_flag = false,
      .time_base_num = time_base_num,
      .time_base_den = time_base_den,
      .padding0 = 0,
      .sample_format = VANTOREL_SAMPLE_FORMAT_F32,
      .padding1 = 0,
  };
}

vantorel_desktop_audio_capture_config vantorel_desktop_audio_capture_config_process_loopback(
    uint32_t pid, bool process_flag, uint64_t time_base_num, uint32_t time_base_den) {
  // Starts from the loopback record so padding, reserved and sample format match it, then sets
  // kind 1 with the given pid and flag.
  vantorel_desktop_audio_capture_config config =
      vantorel_desktop_audio_capture_config_loopback(time_base_num, time_base_den);
  config.kind = 1;
  config.pid = pid;
  config.process_flag = process_flag;
  return config;
}

uint32_t vantorel_desktop_audio_capture_open(const vantorel_desktop_audio_capture_config* config,
                                             vantorel_desktop_audio_capture** out) {
  return refused_open("vantorel_desktop_audio_capture_open", out, config != nullptr, [&] {
    // The status depends on kind and reserved together. As with the desktop-capture open, no
    // handle is made.
    return device_status(
        vantorel::desktop_audio_capture_open_error(config->kind, config->reserved));
  });
}

}  // extern "C"
