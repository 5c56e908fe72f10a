/* Checks, from C, that the device and pipeline frame records and the device
 * configuration records have the binary layout callers rely on, and that
 * the shared library exports the device group's functions. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vantorel/device.h"
#include "vantorel/pipeline.h"

#include "support/c_check.h"

/* Pins the audio frame record at 48 bytes: two 8-byte time fields at 0 and 8, rate and channel
   count at 16 and 20, the format at 24, then data at 32 and size at 40. */
static void check_audio_frame_layout(void) {
  CHECK_EQ(sizeof(vantorel_audio_frame), 48);
  CHECK_EQ(offsetof(vantorel_audio_frame, pts), 0);
  CHECK_EQ(offsetof(vantorel_audio_frame, duration), 8);
  CHECK_EQ(offsetof(vantorel_audio_frame, sample_rate), 16);
  CHECK_EQ(offsetof(vantorel_audio_frame, channels), 20);
  CHECK_EQ(offsetof(vantorel_audio_frame, sample_format), 24);
  CHECK_EQ(offsetof(vantorel_audio_frame, data), 32);
  CHECK_EQ(offsetof(vantorel_audio_frame, size), 40);
  /* The desktop and decoded audio records are checked only by total size, so each must stay at the
     same 48 bytes as the audio frame. */
  CHECK_EQ(sizeof(vantorel_desktop_audio_frame), 48);
  CHECK_EQ(sizeof(vantorel_decoded_audio_frame), 48);
}

/* The camera record mirrors the audio layout, with width, height and pixel format in place of
   rate, channels and sample format. */
static void check_camera_frame_layout(void) {
  CHECK_EQ(sizeof(vantorel_camera_frame), 48);
  CHECK_EQ(offsetof(vantorel_camera_frame, pts), 0);
  CHECK_EQ(offsetof(vantorel_camera_frame, duration), 8);
  CHECK_EQ(offsetof(vantorel_camera_frame, width), 16);
  CHECK_EQ(offsetof(vantorel_camera_frame, height), 20);
  CHECK_EQ(offsetof(vantorel_camera_frame, pixel_format), 24);
  CHECK_EQ(offsetof(vantorel_camera_frame, data), 32);
  CHECK_EQ(offsetof(vantorel_camera_frame, size), 40);
  CHECK_EQ(sizeof(vantorel_decoded_video_frame), 48);
}

static void check_video_frame_layout(void) {
  /* The 88-byte video record keeps the camera record's first 48 bytes and adds the handle fields
     from offset 48 up to handle3 at 80. */
  CHECK_EQ(sizeof(vantorel_video_frame), 88);
  CHECK_EQ(offsetof(vantorel_video_frame, pts), 0);
  CHECK_EQ(offsetof(vantorel_video_frame, duration), 8);
  CHECK_EQ(offsetof(vantorel_video_frame, width), 16);
  CHECK_EQ(offsetof(vantorel_video_frame, height), 20);
  CHECK_EQ(offsetof(vantorel_video_frame, pixel_format), 24);
  /* The memory field sits at 28, between pixel_format at 24 and data at 32, so data and size keep
     the camera record's offsets of 32 and 40. */
  CHECK_EQ(offsetof(vantorel_video_frame, memory), 28);
  CHECK_EQ(offsetof(vantorel_video_frame, data), 32);
  CHECK_EQ(offsetof(vantorel_video_frame, size), 40);
  CHECK_EQ(offsetof(vantorel_video_frame, handle_kind), 48);
  CHECK_EQ(offsetof(vantorel_video_frame, handle), 56);
  CHECK_EQ(offsetof(vantorel_video_frame, handle2), 64);
  CHECK_EQ(offsetof(vantorel_video_frame, handle_index), 72);
  CHECK_EQ(offsetof(vantorel_video_frame, handle3), 80);
  CHECK_EQ(sizeof(vantorel_desktop_frame), 88);
}

static void check_config_layouts(void) {
  vantorel_audio_capture_config mic;
  vantorel_camera_capture_config cam;
  CHECK_EQ(sizeof(vantorel_audio_capture_config), 32);
  CHECK_EQ(offsetof(vantorel_audio_capture_config, source), 0);
  CHECK_EQ(offsetof(vantorel_audio_capture_config, time_base_num), 8);
  CHECK_EQ(offsetof(vantorel_audio_capture_config, time_base_den), 16);
  CHECK_EQ(offsetof(vantorel_audio_capture_config, sample_format), 24);
  CHECK_EQ(sizeof(vantorel_camera_capture_config), 24);
  CHECK_EQ(offsetof(vantorel_camera_capture_config, source), 0);
  CHECK_EQ(offsetof(vantorel_camera_capture_config, time_base_num), 8);
  CHECK_EQ(offsetof(vantorel_camera_capture_config, time_base_den), 16);

  /* Worked case: the microphone helper called with (1, 48000) gives source 0, a denominator equal
     to the 48000 argument, and F32 samples. */
  mic = vantorel_audio_capture_config_microphone(1, 48000);
  CHECK_EQ(mic.source, 0);
  CHECK_EQ(mic.time_base_den, 48000);
  CHECK_EQ(mic.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  cam = vantorel_camera_capture_config_default(0, 1, 30);
  CHECK_EQ(cam.time_base_den, 30);
}

static void check_calls(void) {
  vantorel_audio_frame pcm;
  vantorel_video_frame picture;
  vantorel_camera_capture* camera = NULL;
  vantorel_camera_capture_config cam = vantorel_camera_capture_config_default(0, 1, 30);
  bool has = false;

  /* Pins the ABI version at 1 and the numeric values 10 and 13 of two status codes that C callers
     may compare against. */
  CHECK_EQ(vantorel_device_ffi_abi_version(), 1);
  CHECK_EQ(VANTOREL_DEVICE_FAULT, 10);
  CHECK_EQ(VANTOREL_DEVICE_TIMED_OUT, 13);

  /* The record is zeroed so the only owned memory is the 8-byte buffer. After the desktop free
     clears data, the plain audio free runs on a record with null data, and the decoded free is
     handed NULL outright. */
  memset(&pcm, 0, sizeof pcm);
  pcm.data = (uint8_t*)malloc(8);
  pcm.size = 8;
  vantorel_desktop_audio_frame_free(&pcm);
  CHECK_EQ(pcm.data == NULL, 1);
  vantorel_audio_frame_free(&pcm);
  vantorel_decoded_audio_frame_free(NULL);

  memset(&picture, 0, sizeof picture);
  picture.data = (uint8_t*)malloc(8);
  picture.size = 8;
  picture.handle = 5;
  /* The free clears size to 0 but leaves the handle value 5 as it was. */
  vantorel_desktop_frame_free(&picture);
  CHECK_EQ(picture.size, 0);
  CHECK_EQ(picture.handle, 5);
  vantorel_camera_frame_free(NULL);
  vantorel_decoded_video_frame_free(NULL);

  /* A NULL handle makes polling answer invalid argument, while closing a NULL handle answers OK. */
  CHECK_EQ(vantorel_camera_capture_poll_frame(NULL, NULL, &has), VANTOREL_DEVICE_INVALID_ARGUMENT);
  CHECK_EQ(vantorel_camera_capture_close(NULL), VANTOREL_DEVICE_OK);
  CHECK_EQ(vantorel_audio_capture_close(NULL), VANTOREL_DEVICE_OK);
  /* Source 1 makes open answer unsupported, and the output handle stays NULL. */
  cam.source = 1;
  CHECK_EQ(vantorel_camera_capture_open(&cam, &camera), VANTOREL_DEVICE_UNSUPPORTED);
  CHECK_EQ(camera == NULL, 1);
}

int main(void) {
  check_audio_frame_layout();
  check_camera_frame_layout();
  check_video_frame_layout();
  check_config_layouts();
  check_calls();
  /* The program exits 1 if any check failed, and reports the count on stderr. */
  if (failures != 0) {
    fprintf(stderr, "%d layout check(s) failed\n", failures);
    return 1;
  }
  return 0;
}
