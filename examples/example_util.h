/*
 * Helpers shared by the example programs: names for statuses and codecs, the
 * --key argument parser and the status check that reports a failed call.
 *
 * The including program defines its name first, for the messages of check:
 *
 *   static const char* const example_name = "probe";
 *   #include "example_util.h"
 */
#ifndef VANTOREL_EXAMPLES_EXAMPLE_UTIL_H
#define VANTOREL_EXAMPLES_EXAMPLE_UTIL_H

#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vantorel/container.h>

/* Size of a content key, given on the command line as twice as many hex digits. */
#define KEY_SIZE 16

static inline const char* status_name(vantorel_container_status status) {
  switch (status) {
    case VANTOREL_CONTAINER_OK:
      return "ok";
    case VANTOREL_CONTAINER_INVALID_ARGUMENT:
      return "invalid argument";
    case VANTOREL_CONTAINER_WRONG_STATE:
      return "wrong state";
    /* The muxer's track and sample errors share these values with malformed input. */
    case VANTOREL_CONTAINER_FORMAT_ERROR_0:
      return "duplicate track or malformed input";
    case VANTOREL_CONTAINER_FORMAT_ERROR_1:
      return "unknown track or malformed input";
    case VANTOREL_CONTAINER_FORMAT_ERROR_2:
      return "sample too large, bad track number or malformed input";
    case VANTOREL_CONTAINER_FAULT:
      return "internal fault";
    case VANTOREL_CONTAINER_POISONED:
      return "handle poisoned";
    case VANTOREL_CONTAINER_UNSUPPORTED_CODEC:
      return "unsupported codec";
    case VANTOREL_CONTAINER_NO_SUCH_TRACK:
      return "no such track";
    default:
      return "unknown status";
  }
}

static inline const char* codec_name(vantorel_codec codec) {
  /* Indexed by vantorel_codec. */
  static const char* const names[] = {
      "h264",   "hevc",        "av1",         "vp9",       "aac", "opus", "mp3",
      "vorbis", "mp4-audio-8", "mp4-audio-9", "raw-video", "pcm", "vp8",
  };
  if (codec < sizeof names / sizeof names[0]) return names[codec];
  return "unknown";
}

/* Reads exactly 32 hex digits into KEY; false for anything else. */
static inline bool parse_key(const char* text, uint8_t key[KEY_SIZE]) {
  if (strlen(text) != 2 * KEY_SIZE) return false;
  for (size_t i = 0; i < 2 * KEY_SIZE; i++) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    if (i % 2 == 0) {
      key[i / 2] = (uint8_t)(digit << 4);
    } else {
      key[i / 2] = (uint8_t)(key[i / 2] | digit);
    }
  }
  return true;
}

/* True for success; otherwise reports which call failed and why, and is false. */
static inline bool check(vantorel_container_status status, const char* what) {
  if (status == VANTOREL_CONTAINER_OK) return true;
  fprintf(stderr, "%s: %s failed: %s (status %" PRIu32 ")\n", example_name, what,
          status_name(status), status);
  return false;
}

/* Reads FILE to its end into one malloc'd run (*data, *length), which the
 * caller frees; false (and nothing to free) when reading or allocating
 * fails. */
static inline bool read_whole_file(FILE* file, uint8_t** data, size_t* length) {
  size_t used = 0, capacity = 64 * 1024;
  uint8_t* bytes = malloc(capacity);
  if (bytes == NULL) return false;
  for (;;) {
    if (used == capacity) {
      uint8_t* bigger = capacity <= SIZE_MAX / 2 ? realloc(bytes, capacity * 2) : NULL;
      if (bigger == NULL) {
        free(bytes);
        return false;
      }
      bytes = bigger;
      capacity *= 2;
    }
    size_t n = fread(bytes + used, 1, capacity - used, file);
    used += n;
    if (n == 0) {
      if (ferror(file)) {
        free(bytes);
        return false;
      }
      *data = bytes;
      *length = used;
      return true;
    }
  }
}

/* Reads the file at PATH whole into (*data, *length), which the caller
 * frees; false, with a message naming the file, when it cannot be opened or
 * read. */
static inline bool read_named_file(const char* path, uint8_t** data, size_t* length) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    fprintf(stderr, "%s: cannot open %s\n", example_name, path);
    return false;
  }
  bool ok = read_whole_file(file, data, length);
  fclose(file);
  if (!ok) fprintf(stderr, "%s: cannot read %s\n", example_name, path);
  return ok;
}

#ifdef VANTOREL_PIPELINE_H
/* True for success; otherwise reports which pipeline call failed. */
static inline bool pipeline_check(vantorel_pipeline_status status, const char* what) {
  if (status == VANTOREL_PIPELINE_OK) return true;
  fprintf(stderr, "%s: %s failed (pipeline status %" PRIu32 ")\n", example_name, what, status);
  return false;
}
#endif

#endif /* VANTOREL_EXAMPLES_EXAMPLE_UTIL_H */
