/*
 * decode [--info] FILE [OUTPUT.nv12]
 *
 * Decodes the H.264 video of FILE through a VA-API decode session and
 * writes every picture, in decode order, as raw NV12 to OUTPUT.nv12 (view
 * it with: ffplay -f rawvideo -pixel_format nv12 -video_size WxH OUTPUT.nv12).
 * Without OUTPUT, or with --info, it prints each picture's size and pts.
 *
 * FILE is an MP4 (.mp4, .m4v, .mov), WebM/Matroska (.webm, .mkv) or raw
 * Annex B H.264 (.h264, .264) file. MP4 and WebM carry H.264 as
 * length-prefixed NAL units with an avcC record; the decoder reads Annex B,
 * so this program converts both before they reach it. A raw stream is fed
 * one NAL unit per packet, with the picture's index as its pts.
 *
 * The decoder's subset: Baseline and Main profile, progressive, CAVLC P
 * slices, one slice per picture (see the README).
 *
 * Exit status: 0 on success, 1 on a read or library error, 2 on bad usage,
 * 3 when no VA-API decoder is available (status 4, unsupported).
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vantorel/container.h>
#include <vantorel/pipeline.h>

static const char* const example_name = "decode";
#include "example_util.h"

/* ---- Growing byte runs ----------------------------------------------------- */

typedef struct bytes {
  uint8_t* data;
  size_t size;
  size_t capacity;
} bytes;

static bool bytes_append(bytes* b, const uint8_t* data, size_t size) {
  if (size > SIZE_MAX - b->size) return false;
  if (b->size + size > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 1024;
    while (capacity < b->size + size) {
      if (capacity > SIZE_MAX / 2) return false;
      capacity *= 2;
    }
    uint8_t* bigger = realloc(b->data, capacity);
    if (bigger == NULL) return false;
    b->data = bigger;
    b->capacity = capacity;
  }
  if (size > 0) memcpy(b->data + b->size, data, size);
  b->size += size;
  return true;
}

static const uint8_t start_code[4] = {0, 0, 0, 1};

/* ---- avcC and length-prefixed samples to Annex B --------------------------- */

/* The SPS and PPS units of an avcC record, each behind a start code, and
 * the size of the samples' length prefixes. False for a malformed record. */
static bool avcc_to_annex_b(const uint8_t* p, size_t size, bytes* out, unsigned* length_size) {
  if (size < 6 || p[0] != 1) return false;
  *length_size = (unsigned)(p[4] & 3) + 1;
  size_t pos = 5;
  for (int kind = 0; kind < 2; kind++) {
    if (pos >= size) return false;
    unsigned count = kind == 0 ? (unsigned)(p[pos] & 0x1F) : p[pos];
    pos++;
    for (unsigned i = 0; i < count; i++) {
      if (size - pos < 2) return false;
      size_t unit = (size_t)p[pos] << 8 | p[pos + 1];
      pos += 2;
      if (size - pos < unit) return false;
      if (!bytes_append(out, start_code, 4) || !bytes_append(out, p + pos, unit)) return false;
      pos += unit;
    }
  }
  return true;
}

/* A sample of length-prefixed NAL units as Annex B. */
static bool sample_to_annex_b(const uint8_t* p, size_t size, unsigned length_size, bytes* out) {
  out->size = 0;
  size_t pos = 0;
  while (pos < size) {
    if (size - pos < length_size) return false;
    size_t unit = 0;
    for (unsigned i = 0; i < length_size; i++) unit = unit << 8 | p[pos + i];
    pos += length_size;
    if (size - pos < unit) return false;
    if (!bytes_append(out, start_code, 4) || !bytes_append(out, p + pos, unit)) return false;
    pos += unit;
  }
  return true;
}

/* ---- Decoding -------------------------------------------------------------- */

typedef struct output {
  FILE* file; /* NULL: print only */
  bool print;
  uint64_t pictures;
} output;

static bool drain(vantorel_decode_session* session, output* out) {
  for (;;) {
    vantorel_decoded_video_frame frame;
    bool has_frame = false;
    if (!pipeline_check(vantorel_decode_session_poll_frame(session, &frame, &has_frame),
                        "poll_frame")) {
      return false;
    }
    if (!has_frame) return true;
    if (out->print) {
      printf("picture %" PRIu64 ": %" PRIu32 "x%" PRIu32 " pts %" PRId64 " duration %" PRId64
             " (%" PRIu64 " bytes)\n",
             out->pictures, frame.width, frame.height, frame.pts, frame.duration, frame.size);
    }
    bool written = out->file == NULL || fwrite(frame.data, 1, frame.size, out->file) == frame.size;
    vantorel_decoded_video_frame_free(&frame);
    if (!written) {
      fprintf(stderr, "%s: writing the output failed\n", example_name);
      return false;
    }
    out->pictures++;
  }
}

static bool push(vantorel_decode_session* session, const uint8_t* data, size_t size, int64_t pts,
                 int64_t duration, output* out) {
  vantorel_packet packet;
  memset(&packet, 0, sizeof packet);
  packet.pts = pts;
  packet.dts = pts;
  packet.duration = duration;
  packet.data = (uint8_t*)data;
  packet.size = size;
  return pipeline_check(vantorel_decode_session_push_packet(session, &packet), "push_packet") &&
         drain(session, out);
}

/* 0, or the exit status of a failed open. */
static int open_session(const uint8_t* config, size_t config_size, uint64_t tb_num, uint32_t tb_den,
                        vantorel_decode_session** session) {
  vantorel_auto_video_decode_config c = vantorel_auto_video_decode_config_new(
      VANTOREL_CODEC_H264, 0, 0, tb_num, tb_den, config, config_size);
  vantorel_pipeline_status status = vantorel_decode_session_open(&c, session);
  if (status == VANTOREL_PIPELINE_UNSUPPORTED) {
    fprintf(stderr,
            "%s: no VA-API H.264 decoder on this machine (decode_session_open answered "
            "status 4, unsupported): a DRM render node under /dev/dri with a VA-API driver "
            "is needed\n",
            example_name);
    return 3;
  }
  return pipeline_check(status, "decode_session_open") ? 0 : 1;
}

/* The offset of the first 00 00 01 at or after FROM, or SIZE. */
static size_t find_start_code(const uint8_t* data, size_t size, size_t from) {
  for (size_t i = from; i + 3 <= size; i++) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i;
  }
  return size;
}

/* The raw Annex B file, one NAL unit per packet. */
static int decode_raw(const uint8_t* data, size_t size, output* out) {
  vantorel_decode_session* session = NULL;
  int status = open_session(NULL, 0, 1, 25, &session);
  if (status != 0) return status;
  bool ok = true;
  int64_t index = 0;
  size_t pos = find_start_code(data, size, 0);
  while (ok && pos < size) {
    size_t next = find_start_code(data, size, pos + 3);
    unsigned type = pos + 3 < size ? data[pos + 3] & 0x1Fu : 0;
    ok = push(session, data + pos, next - pos, index, 1, out);
    if (type == 1 || type == 5) index++;
    pos = next;
  }
  if (ok)
    ok = pipeline_check(vantorel_decode_session_flush(session), "flush") && drain(session, out);
  vantorel_decode_session_close(session);
  return ok ? 0 : 1;
}

/* An MP4 or WebM file: the first H.264 track. */
static int decode_container(const uint8_t* data, size_t size, uint32_t format, output* out) {
  vantorel_demuxer* demuxer = vantorel_demuxer_create_for_format(format);
  if (demuxer == NULL) return 1;
  int result = 1;
  vantorel_decode_session* session = NULL;
  bytes config = {0}, sample = {0};
  if (!check(vantorel_demuxer_push_bytes(demuxer, data, size), "push_bytes")) goto done;

  bool found = false;
  uint32_t track = 0;
  unsigned length_size = 4;
  uint64_t tb_num = 1;
  uint32_t tb_den = 1;
  size_t streams = vantorel_demuxer_stream_count(demuxer);
  for (size_t i = 0; i < streams && !found; i++) {
    vantorel_stream_info info;
    if (!check(vantorel_demuxer_stream_at(demuxer, i, &info), "stream_at")) goto done;
    if (info.is_video && info.codec == VANTOREL_CODEC_H264) {
      found = avcc_to_annex_b(info.codec_private, info.codec_private_size, &config, &length_size);
      track = info.track_id;
      tb_num = info.time_base_num;
      tb_den = info.time_base_den;
      if (!found) fprintf(stderr, "%s: the H.264 track's avcC record is malformed\n", example_name);
    }
    vantorel_stream_info_free(&info);
  }
  if (!found) {
    fprintf(stderr, "%s: no usable H.264 track\n", example_name);
    goto done;
  }
  result = open_session(config.data, config.size, tb_num, tb_den ? tb_den : 1, &session);
  if (result != 0) goto done;
  result = 1;
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (!check(vantorel_demuxer_poll_packet(demuxer, &packet, &ready), "poll_packet")) goto done;
    if (!ready) break;
    bool ok = true;
    if (packet.track_id == track) {
      ok = sample_to_annex_b(packet.data, packet.size, length_size, &sample);
      if (!ok) fprintf(stderr, "%s: a malformed sample\n", example_name);
      if (ok) ok = push(session, sample.data, sample.size, packet.pts, packet.duration, out);
    }
    vantorel_packet_free(&packet);
    if (!ok) goto done;
  }
  if (pipeline_check(vantorel_decode_session_flush(session), "flush") && drain(session, out)) {
    result = 0;
  }
done:
  vantorel_decode_session_close(session);
  vantorel_demuxer_close(demuxer);
  free(config.data);
  free(sample.data);
  return result;
}

static bool has_suffix(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && strcmp(name + n - s, suffix) == 0;
}

int main(int argc, char** argv) {
  int arg = 1;
  bool info = false;
  if (arg < argc && strcmp(argv[arg], "--info") == 0) {
    info = true;
    arg++;
  }
  if (argc - arg < 1 || argc - arg > 2) {
    fprintf(stderr, "usage: %s [--info] FILE [OUTPUT.nv12]\n", argv[0]);
    return 2;
  }
  const char* input = argv[arg];
  enum { RAW, MP4, WEBM, NONE } kind = NONE;
  if (has_suffix(input, ".h264") || has_suffix(input, ".264")) kind = RAW;
  if (has_suffix(input, ".mp4") || has_suffix(input, ".m4v") || has_suffix(input, ".mov"))
    kind = MP4;
  if (has_suffix(input, ".webm") || has_suffix(input, ".mkv")) kind = WEBM;
  if (kind == NONE) {
    fprintf(stderr, "%s: unknown file kind: %s\n", example_name, input);
    return 2;
  }
  output out = {NULL, info || argc - arg == 1, 0};
  uint8_t* data = NULL;
  size_t size = 0;
  if (!read_named_file(input, &data, &size)) return 1;
  if (argc - arg == 2) {
    out.file = fopen(argv[arg + 1], "wb");
    if (out.file == NULL) {
      fprintf(stderr, "%s: cannot create %s\n", example_name, argv[arg + 1]);
      free(data);
      return 1;
    }
  }
  int status = kind == RAW ? decode_raw(data, size, &out)
                           : decode_container(data, size,
                                              kind == MP4 ? VANTOREL_DEMUXER_FORMAT_MP4
                                                          : VANTOREL_DEMUXER_FORMAT_WEBM,
                                              &out);
  free(data);
  if (out.file != NULL && fclose(out.file) != 0) status = status ? status : 1;
  if (status == 0) fprintf(stderr, "%s: %" PRIu64 " pictures\n", example_name, out.pictures);
  return status;
}
