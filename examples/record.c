/*
 * record [--seconds N] [--gop N] [--codec h264|hevc|vp9] OUTPUT.mp4
 *
 * Records N seconds (default 5) from the default camera into a fragmented
 * MP4 file through an encode session: the camera's pictures (YUYV, NV12 or
 * I420, converted on the way) go to a VA-API encoder (--codec: H.264 by
 * default, HEVC or VP9), and its packets into the session's MP4 muxer.
 * --gop sets the distance between key pictures (default 30). Prints the
 * number of pictures written and the size of the file.
 *
 * Without a VA-API driver or a camera it ends with a message naming the
 * status of the call that failed.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a library or
 * file error, 2 on bad usage.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <vantorel/device.h>
#include <vantorel/pipeline.h>

static const char* const example_name = "record";
static const char* const example_usage =
    "usage: record [--seconds N] [--gop N] [--codec h264|hevc|vp9] OUTPUT.mp4\n";
#include "example_usage.h"

static const char* pipeline_status_name(uint32_t status) {
  static const char* const names[] = {
      "ok",
      "invalid argument",
      "handle poisoned",
      "not available",
      "unsupported",
      "invalid configuration or input",
      "encoder back-end failure (is there a VA-API driver that encodes this codec?)",
      "encoder or capture closed",
      "muxer error 0",
      "muxer error 1",
      "muxer error 2",
      "other error",
      "internal fault",
      "decoder back-end failure",
      "decoder closed"};
  return status < sizeof names / sizeof names[0] ? names[status] : "unknown status";
}

static const char* device_status_name(uint32_t status) {
  static const char* const names[] = {"ok",
                                      "invalid argument",
                                      "poisoned",
                                      "unsupported (no YUYV, NV12 or I420 format offered)",
                                      "not available",
                                      "no camera (no video capture device under /dev)",
                                      "back-end failure",
                                      "closed",
                                      "permission denied",
                                      "reserved",
                                      "internal fault",
                                      "callback already registered",
                                      "callback registered",
                                      "timed out"};
  return status < sizeof names / sizeof names[0] ? names[status] : "unknown status";
}

static bool check_pipeline(uint32_t status, const char* what) {
  if (status == VANTOREL_PIPELINE_OK) return true;
  fprintf(stderr, "%s: %s failed: %s (status %" PRIu32 ")\n", example_name, what,
          pipeline_status_name(status), status);
  return false;
}

static bool check_device(uint32_t status, const char* what) {
  if (status == VANTOREL_DEVICE_OK) return true;
  fprintf(stderr, "%s: %s failed: %s (status %" PRIu32 ")\n", example_name, what,
          device_status_name(status), status);
  return false;
}

static double now_seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static bool parse_count(const char* text, uint32_t* out) {
  char* end = NULL;
  unsigned long value = strtoul(text, &end, 10);
  if (end == text || *end != '\0' || value == 0 || value > 86400) return false;
  *out = (uint32_t)value;
  return true;
}

/* The codec named on the command line, with the name used in messages. */
struct codec_choice {
  const char* option;
  vantorel_codec codec;
  const char* name;
};

static const struct codec_choice codec_choices[] = {
    {"h264", VANTOREL_CODEC_H264, "H.264"},
    {"hevc", VANTOREL_CODEC_HEVC, "HEVC"},
    {"vp9", VANTOREL_CODEC_VP9, "VP9"},
};

static const struct codec_choice* find_codec(const char* option) {
  for (size_t i = 0; i < sizeof codec_choices / sizeof codec_choices[0]; ++i) {
    if (strcmp(codec_choices[i].option, option) == 0) return &codec_choices[i];
  }
  return NULL;
}

int main(int argc, char** argv) {
  uint32_t seconds = 5;
  uint32_t gop = 30;
  const char* output = NULL;
  const struct codec_choice* codec = &codec_choices[0];
  if (asks_for_help(argc, argv)) return show_usage();
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      if (!parse_count(argv[++i], &seconds)) return wrong_call();
    } else if (strcmp(argv[i], "--gop") == 0 && i + 1 < argc) {
      if (!parse_count(argv[++i], &gop)) return wrong_call();
    } else if (strcmp(argv[i], "--codec") == 0 && i + 1 < argc) {
      codec = find_codec(argv[++i]);
      if (codec == NULL) return wrong_call();
    } else if (output == NULL && !is_option(argv[i])) {
      output = argv[i];
    } else {
      return wrong_call();
    }
  }
  if (output == NULL) return wrong_call();

  /* The camera's pictures carry pts 0, 1, 2 ...: one tick per picture. */
  const vantorel_camera_capture_config camera_config =
      vantorel_camera_capture_config_default(0, 1, 30);
  vantorel_camera_capture* camera = NULL;
  if (!check_device(vantorel_camera_capture_open(&camera_config, &camera), "opening the camera"))
    return 1;
  uint32_t width = 0, height = 0;
  if (!check_device(vantorel_camera_capture_geometry(camera, &width, &height),
                    "reading the camera size")) {
    vantorel_camera_capture_close(camera);
    return 1;
  }
  printf("camera: %" PRIu32 "x%" PRIu32 ", codec: %s\n", width, height, codec->name);

  vantorel_auto_video_encode_config config =
      vantorel_auto_video_encode_config_new(codec->codec, width, height, 1, 30);
  config.gop_length = gop;
  vantorel_auto_encoder* encoder = NULL;
  if (!check_pipeline(vantorel_auto_encoder_open(&config, &encoder), "opening the encoder")) {
    vantorel_camera_capture_close(camera);
    return 1;
  }
  vantorel_encode_session* session = NULL;
  /* The session takes the encoder over, also when it fails. */
  if (!check_pipeline(vantorel_encode_session_open(encoder, &session), "opening the session")) {
    vantorel_camera_capture_close(camera);
    return 1;
  }

  uint64_t pictures = 0;
  bool ok = true;
  const double end = now_seconds() + seconds;
  while (ok && now_seconds() < end) {
    bool wrote = false;
    ok = check_pipeline(
        vantorel_encode_session_write_frame_from_camera_capture(session, camera, &wrote),
        "writing a camera picture");
    if (wrote) {
      ++pictures;
    } else {
      const struct timespec pause = {0, 2000000};
      nanosleep(&pause, NULL);
    }
  }
  vantorel_camera_capture_close(camera);

  uint8_t* data = NULL;
  size_t size = 0;
  if (!check_pipeline(vantorel_encode_session_finish(session, &data, &size),
                      "finishing the recording") ||
      !ok) {
    vantorel_pipeline_ffi_buffer_free(data, size);
    return 1;
  }
  FILE* file = fopen(output, "wb");
  bool written = file != NULL && fwrite(data, 1, size, file) == size;
  if (file != NULL && fclose(file) != 0) written = false;
  vantorel_pipeline_ffi_buffer_free(data, size);
  if (!written) {
    fprintf(stderr, "%s: cannot write %s\n", example_name, output);
    return 1;
  }
  printf("pictures written: %" PRIu64 "\nfile size: %zu bytes\n", pictures, size);
  return 0;
}
