// The device group's version query and the frame free function, exported
// under each of its six names.
#include <cstddef>
#include <cstdlib>

#include "capi/export_alias.h"
#include "common/block_cache.h"
#include "vantorel/device.h"
#include "vantorel/pipeline.h"

// The free function reads only data and size, which every frame record
// keeps at the same offsets.
static_assert(offsetof(vantorel_audio_frame, data) == offsetof(vantorel_camera_frame, data));
static_assert(offsetof(vantorel_audio_frame, size) == offsetof(vantorel_camera_frame, size));
static_assert(offsetof(vantorel_audio_frame, data) == offsetof(vantorel_video_frame, data));
static_assert(offsetof(vantorel_audio_frame, size) == offsetof(vantorel_video_frame, size));

extern "C" {

uint32_t vantorel_device_ffi_abi_version(void) { return 1; }

void vantorel_audio_frame_free(vantorel_audio_frame* frame) {
  if (frame == nullptr) return;
  if (frame->data != nullptr && frame->size != 0) vantorel::handout_blocks().give(frame->data);
  frame->data = nullptr;
  frame->size = 0;
}

VANTOREL_EXPORT_ALIAS(void, vantorel_desktop_audio_frame_free,
                      (vantorel_desktop_audio_frame * frame), vantorel_audio_frame_free)
VANTOREL_EXPORT_ALIAS(void, vantorel_decoded_audio_frame_free,
                      (vantorel_decoded_audio_frame * frame), vantorel_audio_frame_free)
VANTOREL_EXPORT_ALIAS(void, vantorel_camera_frame_free, (vantorel_camera_frame * frame),
                      vantorel_audio_frame_free)
VANTOREL_EXPORT_ALIAS(void, vantorel_decoded_video_frame_free,
                      (vantorel_decoded_video_frame * frame), vantorel_audio_frame_free)
VANTOREL_EXPORT_ALIAS(void, vantorel_desktop_frame_free, (vantorel_desktop_frame * frame),
                      vantorel_audio_frame_free)

}  // extern "C"
