/*
 * record-mic [SECONDS] OUTPUT.wav
 *
 * Records SECONDS (default 5) of 32-bit float PCM from the default PipeWire
 * microphone into a WAV file written by the library's own WAV muxer. Prints
 * the rate and channel count the server granted, then one level-meter line
 * per second of audio (peak and RMS over all channels, in dBFS). Ctrl-C ends
 * the recording early; what was captured until then is still written.
 *
 * The WAV file is assembled in memory (about 23 MB per minute of 48 kHz
 * stereo), so a recording is limited to an hour.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a library or
 * file error, 2 on bad usage.
 */
#define _POSIX_C_SOURCE 200809L

#include <inttypes.h>
#include <math.h>
#include <signal.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <vantorel/container.h>
#include <vantorel/device.h>

static const char* const example_name = "record-mic";
static const char* const example_usage = "usage: record-mic [SECONDS] OUTPUT.wav\n";
#include "example_usage.h"
#include "example_util.h"

static volatile sig_atomic_t interrupted = 0;

static void on_interrupt(int signal_number) {
  (void)signal_number;
  interrupted = 1;
}

static bool check_device(uint32_t status, const char* what) {
  static const char* const names[] = {
      "ok",          "invalid argument",   "poisoned",    "unsupported", "not available",
      "invalid configuration", "back-end failure (is a PipeWire server running?)",
      "closed",      "permission denied",  "reserved",    "internal fault",
      "callback already registered", "callback registered",
      "timed out waiting for the server's format (is a session manager running?)"};
  if (status == VANTOREL_DEVICE_OK) return true;
  fprintf(stderr, "%s: %s failed: %s (status %" PRIu32 ")\n", example_name, what,
          status < sizeof names / sizeof names[0] ? names[status] : "unknown status", status);
  return false;
}

/* Level of one second of audio, accumulated over all its samples. */
typedef struct level {
  double sum_squares;
  float peak;
  uint64_t samples;
} level;

static double dbfs(double amplitude) {
  return amplitude > 1e-10 ? 20.0 * log10(amplitude) : -200.0;
}

static void print_level(double at_seconds, const level* l) {
  const double rms = l->samples ? sqrt(l->sum_squares / (double)l->samples) : 0.0;
  const double peak_db = dbfs(l->peak);
  /* 40 columns for -60 .. 0 dBFS. */
  int bars = (int)((peak_db + 60.0) * 40.0 / 60.0);
  if (bars < 0) bars = 0;
  if (bars > 40) bars = 40;
  char meter[41];
  memset(meter, '#', (size_t)bars);
  memset(meter + bars, ' ', (size_t)(40 - bars));
  meter[40] = '\0';
  printf("%6.1f s  peak %6.1f dBFS  rms %6.1f dBFS  |%s|\n", at_seconds, peak_db, dbfs(rms),
         meter);
  fflush(stdout);
}

static bool write_file(const char* path, const uint8_t* data, size_t length) {
  FILE* file = fopen(path, "wb");
  if (file == NULL) {
    perror(path);
    return false;
  }
  const bool written = fwrite(data, 1, length, file) == length;
  if (fclose(file) != 0 || !written) {
    perror(path);
    return false;
  }
  return true;
}

int main(int argc, char** argv) {
  double seconds = 5.0;
  const char* output = NULL;
  if (asks_for_help(argc, argv)) return show_usage();
  if (argc == 2) {
    output = argv[1];
  } else if (argc == 3) {
    char* end = NULL;
    seconds = strtod(argv[1], &end);
    if (end == argv[1] || *end != '\0' || !(seconds > 0.0) || seconds > 3600.0) {
      fprintf(stderr, "%s: SECONDS must be a number above 0 and at most 3600\n", example_name);
      return wrong_call();
    }
    output = argv[2];
  } else {
    return wrong_call();
  }
  if (is_option(output)) return wrong_call();

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, NULL);
  sigaction(SIGTERM, &action, NULL);

  const vantorel_audio_capture_config config = vantorel_audio_capture_config_microphone(1, 48000);
  vantorel_audio_capture* mic = NULL;
  if (!check_device(vantorel_audio_capture_open(&config, &mic), "opening the microphone")) return 1;
  uint32_t rate = 0;
  uint16_t channels = 0;
  if (!check_device(vantorel_audio_capture_format(mic, &rate, &channels), "reading the format") ||
      rate == 0 || channels == 0) {
    vantorel_audio_capture_close(mic);
    return 1;
  }
  printf("recording %.1f s: %" PRIu32 " Hz, %u channel%s, 32-bit float -> %s\n", seconds, rate,
         (unsigned)channels, channels == 1 ? "" : "s", output);

  const vantorel_wav_format format = {
      .sample_format = 1, .channels = channels, .sample_rate = rate, .bits_per_sample = 32};
  vantorel_wav_muxer* muxer = vantorel_wav_muxer_create_with_format(&format);
  const uint64_t wanted = (uint64_t)(seconds * rate);
  const size_t frame_bytes = (size_t)channels * 4;
  uint64_t recorded = 0;
  level second = {0};
  bool ok = muxer != NULL;

  while (ok && !interrupted && recorded < wanted) {
    vantorel_audio_frame frame;
    bool has_frame = false;
    ok = check_device(vantorel_audio_capture_poll_frame(mic, &frame, &has_frame), "polling");
    if (!ok) break;
    if (!has_frame) {
      const struct timespec ten_ms = {0, 10 * 1000 * 1000};
      nanosleep(&ten_ms, NULL);
      continue;
    }
    /* Keep whole sample frames up to the wanted length. */
    uint64_t count = frame.size / frame_bytes;
    if (count > wanted - recorded) count = wanted - recorded;
    vantorel_packet packet;
    memset(&packet, 0, sizeof packet);
    packet.data = frame.data;
    packet.size = (size_t)(count * frame_bytes);
    ok = check(vantorel_wav_muxer_push_packet(muxer, &packet), "adding samples");

    const float* samples = (const float*)(const void*)frame.data;
    for (uint64_t i = 0; ok && i < count; ++i) {
      for (uint16_t c = 0; c < channels; ++c) {
        const float v = samples[i * channels + c];
        second.sum_squares += (double)v * v;
        if (fabsf(v) > second.peak) second.peak = fabsf(v);
        second.samples++;
      }
      if (++recorded % rate == 0) {
        print_level((double)recorded / rate, &second);
        memset(&second, 0, sizeof second);
      }
    }
    vantorel_audio_frame_free(&frame);
  }
  if (ok && second.samples > 0) print_level((double)recorded / rate, &second);
  if (interrupted) printf("interrupted\n");
  ok = check_device(vantorel_audio_capture_close(mic), "closing the microphone") && ok;

  uint8_t* file = NULL;
  size_t length = 0;
  if (ok) ok = check(vantorel_wav_muxer_finish(muxer, &file, &length), "finishing the WAV file");
  if (ok) ok = write_file(output, file, length);
  if (ok) {
    printf("wrote %" PRIu64 " sample frames (%.2f s) to %s\n", recorded, (double)recorded / rate,
           output);
  }
  vantorel_buffer_free(file, length);
  vantorel_wav_muxer_close(muxer);
  return ok ? 0 : 1;
}
