/*
 * decode [--info] FILE [OUTPUT.nv12]
 *
 * Decodes the video of FILE through a VA-API decode session and writes
 * every picture, in decode order, as raw NV12 to OUTPUT.nv12 (view it with:
 * ffplay -f rawvideo -pixel_format nv12 -video_size WxH OUTPUT.nv12; every
 * picture of these streams has the stream's size). Without OUTPUT, or with
 * --info, it prints each picture's size and pts.
 *
 * FILE is an MP4 (.mp4, .m4v, .mov) or WebM/Matroska (.webm, .mkv) file
 * with H.264, HEVC, VP9 or AV1 video; a raw Annex B H.264 (.h264, .264) or
 * HEVC (.h265, .265, .hevc) stream; a VP9 .ivf file; or an AV1 .obu file
 * (low-overhead OBUs). MP4 and WebM carry H.264 and HEVC as length-prefixed
 * NAL units with an avcC or hvcC record; the decoder reads Annex B, so this
 * program converts both before they reach it. A raw Annex B stream is fed
 * one NAL unit per packet, with the picture's index as its pts; an .obu
 * file one temporal unit per packet.
 *
 * The decoders' subsets (see the README): H.264 Baseline and Main with CAVLC
 * P slices; HEVC Main with one slice per picture and P pictures from the
 * previous picture; VP9 profile 0 shown frames in one tile; AV1 Main key
 * frames.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a read or
 * library error, 2 on bad usage, 3 when no VA-API decoder is available
 * (status 4, unsupported).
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
static const char* const example_usage = "usage: decode [--info] FILE [OUTPUT.nv12]\n";
#include "example_usage.h"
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

/* COUNT units of a configuration record from *POS, each a 16-bit size and
 * its bytes, appended behind start codes. False when they overrun SIZE. */
static bool append_units(const uint8_t* p, size_t size, size_t* pos, unsigned count, bytes* out) {
  for (unsigned i = 0; i < count; i++) {
    if (size - *pos < 2) return false;
    size_t unit = (size_t)p[*pos] << 8 | p[*pos + 1];
    *pos += 2;
    if (size - *pos < unit) return false;
    if (!bytes_append(out, start_code, 4) || !bytes_append(out, p + *pos, unit)) return false;
    *pos += unit;
  }
  return true;
}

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
    if (!append_units(p, size, &pos, count, out)) return false;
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

/* The parameter set units of an hvcC record, each behind a start code, and
 * the size of the samples' length prefixes. False for a malformed record. */
static bool hvcc_to_annex_b(const uint8_t* p, size_t size, bytes* out, unsigned* length_size) {
  if (size < 23 || p[0] != 1) return false;
  *length_size = (unsigned)(p[21] & 3) + 1;
  unsigned arrays = p[22];
  size_t pos = 23;
  for (unsigned a = 0; a < arrays; a++) {
    if (size - pos < 3) return false;
    unsigned count = (unsigned)p[pos + 1] << 8 | p[pos + 2];
    pos += 3;
    if (!append_units(p, size, &pos, count, out)) return false;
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
static int open_session(vantorel_codec codec, const uint8_t* config, size_t config_size,
                        uint64_t tb_num, uint32_t tb_den, vantorel_decode_session** session) {
  vantorel_auto_video_decode_config c =
      vantorel_auto_video_decode_config_new(codec, 0, 0, tb_num, tb_den, config, config_size);
  vantorel_pipeline_status status = vantorel_decode_session_open(&c, session);
  if (status == VANTOREL_PIPELINE_UNSUPPORTED) {
    fprintf(stderr,
            "%s: no VA-API %s decoder on this machine (decode_session_open answered "
            "status 4, unsupported): a DRM render node under /dev/dri with a VA-API driver "
            "is needed\n",
            example_name, codec_name(codec));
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

/* Whether the NAL unit whose header starts at P is a slice (a picture). */
static bool is_slice(vantorel_codec codec, const uint8_t* p) {
  if (codec == VANTOREL_CODEC_HEVC) return ((p[0] >> 1) & 0x3Fu) < 32;
  unsigned type = p[0] & 0x1Fu;
  return type == 1 || type == 5;
}

/* The raw Annex B file, one NAL unit per packet. */
static int decode_raw(vantorel_codec codec, const uint8_t* data, size_t size, output* out) {
  vantorel_decode_session* session = NULL;
  int status = open_session(codec, NULL, 0, 1, 25, &session);
  if (status != 0) return status;
  bool ok = true;
  int64_t index = 0;
  size_t pos = find_start_code(data, size, 0);
  while (ok && pos < size) {
    size_t next = find_start_code(data, size, pos + 3);
    bool slice = pos + 3 < size && is_slice(codec, data + pos + 3);
    ok = push(session, data + pos, next - pos, index, 1, out);
    if (slice) index++;
    pos = next;
  }
  if (ok)
    ok = pipeline_check(vantorel_decode_session_flush(session), "flush") && drain(session, out);
  vantorel_decode_session_close(session);
  return ok ? 0 : 1;
}

/* An MP4 or WebM file: the first H.264, HEVC, VP9 or AV1 track. H.264 and
 * HEVC samples are converted to Annex B; VP9 and AV1 samples go as they are
 * (an AV1 track's av1C record is the configuration). */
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
  vantorel_codec codec = VANTOREL_CODEC_H264;
  uint64_t tb_num = 1;
  uint32_t tb_den = 1;
  size_t streams = vantorel_demuxer_stream_count(demuxer);
  for (size_t i = 0; i < streams && !found; i++) {
    vantorel_stream_info info;
    if (!check(vantorel_demuxer_stream_at(demuxer, i, &info), "stream_at")) goto done;
    if (info.is_video && (info.codec == VANTOREL_CODEC_H264 || info.codec == VANTOREL_CODEC_HEVC ||
                          info.codec == VANTOREL_CODEC_VP9 || info.codec == VANTOREL_CODEC_AV1)) {
      codec = info.codec;
      if (codec == VANTOREL_CODEC_H264) {
        found = avcc_to_annex_b(info.codec_private, info.codec_private_size, &config, &length_size);
      } else if (codec == VANTOREL_CODEC_HEVC) {
        found = hvcc_to_annex_b(info.codec_private, info.codec_private_size, &config, &length_size);
      } else {
        found = bytes_append(&config, info.codec_private, info.codec_private_size);
      }
      track = info.track_id;
      tb_num = info.time_base_num;
      tb_den = info.time_base_den;
      if (!found)
        fprintf(stderr, "%s: the %s track's record is malformed\n", example_name,
                codec_name(codec));
    }
    vantorel_stream_info_free(&info);
  }
  if (!found) {
    fprintf(stderr, "%s: no usable H.264, HEVC, VP9 or AV1 track\n", example_name);
    goto done;
  }
  result = open_session(codec, config.data, config.size, tb_num, tb_den ? tb_den : 1, &session);
  if (result != 0) goto done;
  result = 1;
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    if (!check(vantorel_demuxer_poll_packet(demuxer, &packet, &ready), "poll_packet")) goto done;
    if (!ready) break;
    bool ok = true;
    if (packet.track_id == track) {
      if (codec == VANTOREL_CODEC_H264 || codec == VANTOREL_CODEC_HEVC) {
        ok = sample_to_annex_b(packet.data, packet.size, length_size, &sample);
        if (!ok) fprintf(stderr, "%s: a malformed sample\n", example_name);
        if (ok) ok = push(session, sample.data, sample.size, packet.pts, packet.duration, out);
      } else {
        ok = push(session, packet.data, packet.size, packet.pts, packet.duration, out);
      }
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

static uint32_t le32(const uint8_t* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

/* A VP9 .ivf file: a 32-byte file header, then frames behind 12-byte headers
 * (size, 64-bit pts), one frame per packet. */
static int decode_ivf(const uint8_t* data, size_t size, output* out) {
  if (size < 32 || memcmp(data, "DKIF", 4) != 0 || memcmp(data + 8, "VP90", 4) != 0) {
    fprintf(stderr, "%s: not a VP9 IVF file\n", example_name);
    return 1;
  }
  vantorel_decode_session* session = NULL;
  int status = open_session(VANTOREL_CODEC_VP9, NULL, 0, le32(data + 20),
                            le32(data + 16) ? le32(data + 16) : 1, &session);
  if (status != 0) return status;
  bool ok = true;
  size_t pos = (size_t)(data[6] | data[7] << 8);
  while (ok && pos < size) {
    if (size - pos < 12) {
      fprintf(stderr, "%s: a truncated IVF frame header\n", example_name);
      ok = false;
      break;
    }
    size_t frame = le32(data + pos);
    int64_t pts = (int64_t)((uint64_t)le32(data + pos + 4) | (uint64_t)le32(data + pos + 8) << 32);
    pos += 12;
    if (size - pos < frame) {
      fprintf(stderr, "%s: a truncated IVF frame\n", example_name);
      ok = false;
      break;
    }
    ok = push(session, data + pos, frame, pts, 1, out);
    pos += frame;
  }
  if (ok)
    ok = pipeline_check(vantorel_decode_session_flush(session), "flush") && drain(session, out);
  vantorel_decode_session_close(session);
  return ok ? 0 : 1;
}

/* The size of the OBU at P (header, size field and payload), or 0 when it
 * is malformed or has no size field. */
static size_t obu_length(const uint8_t* p, size_t size) {
  if (size < 2 || (p[0] & 0x02) == 0) return 0;
  size_t header = (p[0] & 0x04) ? 2 : 1;
  uint64_t value = 0;
  size_t pos = header;
  for (unsigned i = 0; i < 8; i++) {
    if (pos >= size) return 0;
    uint8_t byte = p[pos++];
    value |= (uint64_t)(byte & 0x7F) << (7 * i);
    if (!(byte & 0x80)) return value <= size - pos ? pos + (size_t)value : 0;
  }
  return 0;
}

/* An AV1 .obu file (low-overhead bitstream): one temporal unit, from a
 * temporal delimiter to the next, per packet. */
static int decode_obu(const uint8_t* data, size_t size, output* out) {
  vantorel_decode_session* session = NULL;
  int status = open_session(VANTOREL_CODEC_AV1, NULL, 0, 1, 25, &session);
  if (status != 0) return status;
  bool ok = true;
  int64_t index = 0;
  size_t unit_start = 0, pos = 0;
  while (ok && pos < size) {
    size_t length = obu_length(data + pos, size - pos);
    if (length == 0) {
      fprintf(stderr, "%s: a malformed OBU at byte %zu\n", example_name, pos);
      ok = false;
      break;
    }
    bool delimiter = ((data[pos] >> 3) & 0x0F) == 2;
    if (delimiter && pos > unit_start) {
      ok = push(session, data + unit_start, pos - unit_start, index++, 1, out);
      unit_start = pos;
    }
    pos += length;
  }
  if (ok && pos > unit_start)
    ok = push(session, data + unit_start, pos - unit_start, index, 1, out);
  if (ok)
    ok = pipeline_check(vantorel_decode_session_flush(session), "flush") && drain(session, out);
  vantorel_decode_session_close(session);
  return ok ? 0 : 1;
}

static bool has_suffix(const char* name, const char* suffix) {
  size_t n = strlen(name), s = strlen(suffix);
  return n >= s && strcmp(name + n - s, suffix) == 0;
}

int main(int argc, char** argv) {
  if (asks_for_help(argc, argv)) return show_usage();
  int arg = 1;
  bool info = false;
  if (arg < argc && strcmp(argv[arg], "--info") == 0) {
    info = true;
    arg++;
  }
  if (argc - arg < 1 || argc - arg > 2) return wrong_call();
  for (int i = arg; i < argc; i++) {
    if (is_option(argv[i])) return wrong_call();
  }
  const char* input = argv[arg];
  enum { RAW_H264, RAW_HEVC, IVF, OBU, MP4, WEBM, NONE } kind = NONE;
  if (has_suffix(input, ".h264") || has_suffix(input, ".264")) kind = RAW_H264;
  if (has_suffix(input, ".h265") || has_suffix(input, ".265") || has_suffix(input, ".hevc"))
    kind = RAW_HEVC;
  if (has_suffix(input, ".ivf")) kind = IVF;
  if (has_suffix(input, ".obu")) kind = OBU;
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
  int status;
  switch (kind) {
    case RAW_H264:
      status = decode_raw(VANTOREL_CODEC_H264, data, size, &out);
      break;
    case RAW_HEVC:
      status = decode_raw(VANTOREL_CODEC_HEVC, data, size, &out);
      break;
    case IVF:
      status = decode_ivf(data, size, &out);
      break;
    case OBU:
      status = decode_obu(data, size, &out);
      break;
    default:
      status = decode_container(
          data, size, kind == MP4 ? VANTOREL_DEMUXER_FORMAT_MP4 : VANTOREL_DEMUXER_FORMAT_WEBM,
          &out);
      break;
  }
  free(data);
  if (out.file != NULL && fclose(out.file) != 0) status = status ? status : 1;
  if (status == 0) fprintf(stderr, "%s: %" PRIu64 " pictures\n", example_name, out.pictures);
  return status;
}
