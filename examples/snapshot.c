/*
 * snapshot [OUTPUT.ppm]
 * snapshot --seconds N
 *
 * Takes one picture from the machine's first V4L2 camera with
 * vantorel_camera_capture_capture_once and writes it as a binary PPM image
 * (default snapshot.ppm), which any image viewer opens. The camera hands out
 * YUYV, NV12 or I420 pictures; the conversion to RGB (BT.601, limited range)
 * is this program's, not the library's.
 *
 * With --seconds N it keeps the camera open for N seconds instead, prints
 * the size, pixel format and pts of every picture it polls, and ends with
 * the frame rate it saw.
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

static const char* const example_name = "snapshot";
static const char* const example_usage =
    "usage: snapshot [OUTPUT.ppm]\n"
    "       snapshot --seconds N\n";
#include "example_usage.h"

/* How long one-shot capture and each wait of the polling loop may take. */
#define CAPTURE_TIMEOUT_MS 5000u
#define POLL_TIMEOUT_MS 500u

static bool check_device(uint32_t status, const char* what) {
  static const char* const names[] = {
      "ok",
      "invalid argument",
      "poisoned",
      "unsupported (the camera offers none of YUYV, NV12, YU12)",
      "not available",
      "no camera found",
      "camera failure",
      "closed",
      "permission denied (is the user in the 'video' group?)",
      "reserved",
      "internal fault",
      "callback already registered",
      "callback registered",
      "timed out waiting for a picture"};
  if (status == VANTOREL_DEVICE_OK) return true;
  fprintf(stderr, "%s: %s failed: %s (status %" PRIu32 ")\n", example_name, what,
          status < sizeof names / sizeof names[0] ? names[status] : "unknown status", status);
  return false;
}

static const char* format_name(vantorel_pixel_format format) {
  switch (format) {
    case VANTOREL_PIXEL_FORMAT_NV12:
      return "NV12";
    case VANTOREL_PIXEL_FORMAT_I420:
      return "I420";
    case VANTOREL_PIXEL_FORMAT_YUYV:
      return "YUYV";
    default:
      return "unknown";
  }
}

static uint8_t clamp_byte(int value) {
  return (uint8_t)(value < 0 ? 0 : value > 255 ? 255 : value);
}

/* One pixel from BT.601 limited-range Y, U, V to RGB. */
static void yuv_to_rgb(int y, int u, int v, uint8_t* rgb) {
  const int c = 298 * (y - 16);
  const int d = u - 128;
  const int e = v - 128;
  rgb[0] = clamp_byte((c + 409 * e + 128) >> 8);
  rgb[1] = clamp_byte((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = clamp_byte((c + 516 * d + 128) >> 8);
}

/* The picture's Y, U and V at (x, y). Chroma rows and columns past the
 * last whole pair (odd sizes) take the nearest one there is. */
static void sample(const vantorel_camera_frame* frame, uint32_t x, uint32_t y, int* py, int* pu,
                   int* pv) {
  const uint64_t w = frame->width;
  const uint64_t h = frame->height;
  const uint8_t* data = frame->data;
  if (frame->pixel_format == VANTOREL_PIXEL_FORMAT_YUYV) {
    /* Y0 U Y1 V per pair of pixels; the last pixel of an odd row has its Y
     * and U only, and borrows V from the pair before it. */
    const uint8_t* row = data + (uint64_t)y * 2 * w;
    const uint64_t pair = (uint64_t)(x & ~1u) * 2;
    *py = row[(uint64_t)x * 2];
    *pu = row[pair + 1];
    if (pair + 3 < 2 * w) {
      *pv = row[pair + 3];
    } else {
      *pv = pair >= 4 ? row[pair - 1] : 128;
    }
    return;
  }
  *py = data[(uint64_t)y * w + x];
  const uint64_t chroma_rows = h / 2;
  uint64_t cy = y / 2;
  if (cy >= chroma_rows) cy = chroma_rows == 0 ? 0 : chroma_rows - 1;
  if (chroma_rows == 0) {
    *pu = *pv = 128;
    return;
  }
  const uint8_t* chroma = data + w * h;
  if (frame->pixel_format == VANTOREL_PIXEL_FORMAT_NV12) {
    uint64_t cx = x & ~1u;
    if (cx + 1 >= w) cx = w >= 2 ? (w - 2) & ~(uint64_t)1 : 0;
    *pu = chroma[cy * w + cx];
    *pv = w >= 2 ? chroma[cy * w + cx + 1] : 128;
    return;
  }
  const uint64_t cw = w / 2;
  if (cw == 0) {
    *pu = *pv = 128;
    return;
  }
  uint64_t cx = x / 2;
  if (cx >= cw) cx = cw - 1;
  *pu = chroma[cy * cw + cx];
  *pv = chroma[cw * chroma_rows + cy * cw + cx];
}

static bool write_ppm(const vantorel_camera_frame* frame, const char* path) {
  FILE* out = fopen(path, "wb");
  if (out == NULL) {
    perror(path);
    return false;
  }
  fprintf(out, "P6\n%" PRIu32 " %" PRIu32 "\n255\n", frame->width, frame->height);
  uint8_t* row = malloc((size_t)frame->width * 3);
  bool ok = row != NULL;
  for (uint32_t y = 0; ok && y < frame->height; ++y) {
    for (uint32_t x = 0; x < frame->width; ++x) {
      int cy = 0, cu = 0, cv = 0;
      sample(frame, x, y, &cy, &cu, &cv);
      yuv_to_rgb(cy, cu, cv, row + (size_t)x * 3);
    }
    ok = fwrite(row, 3, frame->width, out) == frame->width;
  }
  free(row);
  if (fclose(out) != 0) ok = false;
  if (!ok) fprintf(stderr, "%s: could not write %s\n", example_name, path);
  return ok;
}

static double seconds_since(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

static int take_snapshot(const char* path) {
  const vantorel_camera_capture_config config = vantorel_camera_capture_config_default(0, 1, 30);
  vantorel_camera_frame frame;
  memset(&frame, 0, sizeof frame);
  if (!check_device(vantorel_camera_capture_capture_once(&config, CAPTURE_TIMEOUT_MS, &frame),
                    "taking a picture")) {
    return 1;
  }
  printf("%" PRIu32 "x%" PRIu32 " %s picture (%" PRIu64 " bytes) -> %s\n", frame.width,
         frame.height, format_name(frame.pixel_format), frame.size, path);
  const bool written = write_ppm(&frame, path);
  vantorel_camera_frame_free(&frame);
  return written ? 0 : 1;
}

static int poll_for(double seconds) {
  const vantorel_camera_capture_config config = vantorel_camera_capture_config_default(0, 1, 30);
  vantorel_camera_capture* camera = NULL;
  if (!check_device(vantorel_camera_capture_open(&config, &camera), "opening the camera")) {
    return 1;
  }
  uint32_t width = 0, height = 0;
  if (check_device(vantorel_camera_capture_geometry(camera, &width, &height), "geometry")) {
    printf("camera open: %" PRIu32 "x%" PRIu32 ", polling for %.1f s\n", width, height, seconds);
  }
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  uint64_t pictures = 0;
  int result = 0;
  while (seconds_since(&start) < seconds) {
    vantorel_camera_frame frame;
    memset(&frame, 0, sizeof frame);
    const uint32_t status = vantorel_camera_capture_poll_frame_blocking(camera, POLL_TIMEOUT_MS,
                                                                        &frame);
    if (status == VANTOREL_DEVICE_TIMED_OUT) continue;
    if (!check_device(status, "polling a picture")) {
      result = 1;
      break;
    }
    printf("%8.3f s  pts %6" PRId64 "  %" PRIu32 "x%" PRIu32 " %s  %" PRIu64 " bytes\n",
           seconds_since(&start), frame.pts, frame.width, frame.height,
           format_name(frame.pixel_format), frame.size);
    vantorel_camera_frame_free(&frame);
    vantorel_camera_capture_release_frame(camera);
    ++pictures;
  }
  const double elapsed = seconds_since(&start);
  if (!check_device(vantorel_camera_capture_close(camera), "closing the camera")) result = 1;
  printf("%" PRIu64 " pictures in %.2f s: %.2f frames per second\n", pictures, elapsed,
         elapsed > 0 ? (double)pictures / elapsed : 0.0);
  return result;
}

int main(int argc, char** argv) {
  if (asks_for_help(argc, argv)) return show_usage();
  if (argc == 3 && strcmp(argv[1], "--seconds") == 0) {
    char* end = NULL;
    const double seconds = strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(seconds > 0) || seconds > 86400) return wrong_call();
    return poll_for(seconds);
  }
  if (argc > 2 || (argc == 2 && is_option(argv[1]))) return wrong_call();
  return take_snapshot(argc == 2 ? argv[1] : "snapshot.ppm");
}
