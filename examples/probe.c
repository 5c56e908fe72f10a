/*
 * probe [--key HEX32] FILE
 *
 * Demuxes a media file with libvantorel and prints every packet, then every
 * stream. The demuxer is chosen from the file's extension: ADTS (.aac, .adts),
 * MP4 (.mp4, .m4a, .m4v, .mov, and the fragment files .m4s, .cmfv, .cmfa),
 * WebM/Matroska (.webm, .mkv, .mka), MPEG-2 transport stream (.ts), Ogg
 * (.ogg, .oga, .opus), MP3 (.mp3), FLV (.flv) or WAV (.wav, parsed whole).
 *
 * --key HEX32 gives the 16-byte content key of a Common Encryption ('cenc')
 * protected MP4 file as 32 hex digits; it is set before the first byte is
 * pushed, so every protected sample comes out decrypted. Without it such
 * samples come out as stored.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a read or
 * library error, 2 on bad usage or an unsupported extension.
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vantorel/container.h>

static const char* const example_name = "probe";
static const char* const example_usage = "usage: probe [--key HEX32] FILE\n";
#include "example_usage.h"
#include "example_util.h"

#define CHUNK_SIZE (64 * 1024)

/* ---- Demuxer adapters ------------------------------------------------------
 *
 * Every demuxer of the library has the same shape (create, push bytes, poll
 * packets, list streams, close) but its own handle type. An adapter wraps one
 * demuxer behind void pointers so the rest of the program is format-blind.
 * A new format needs one adapter and one row per extension in `formats`.
 * set_key is NULL for a format that has no content keys; finish, when not
 * NULL, prints the packets a demuxer still holds once the input has ended.
 */
typedef struct demuxer_ops {
  const char* name;
  void* (*create)(void);
  vantorel_container_status (*push)(void* demuxer, const uint8_t* data,
                                    size_t length);
  vantorel_container_status (*poll)(void* demuxer, vantorel_packet* packet,
                                    bool* ready);
  size_t (*stream_count)(void* demuxer);
  vantorel_container_status (*stream_at)(void* demuxer, size_t index,
                                         vantorel_stream_info* info);
  vantorel_container_status (*set_key)(void* demuxer, const uint8_t* key,
                                       size_t length);
  bool (*finish)(void* demuxer, size_t* count);
  void (*close)(void* demuxer);
} demuxer_ops;

static void print_packet(const vantorel_packet* p);

/* The per-format demuxers share one set of operations, named
 * vantorel_<prefix>_demuxer_*: this writes their adapters. */
#define FAMILY_ADAPTERS(prefix)                                               \
  static void* prefix##_create(void) {                                        \
    return vantorel_##prefix##_demuxer_create();                              \
  }                                                                           \
  static vantorel_container_status prefix##_push(void* d, const uint8_t* data, \
                                                 size_t length) {             \
    return vantorel_##prefix##_demuxer_push_bytes(d, data, length);           \
  }                                                                           \
  static vantorel_container_status prefix##_poll(                             \
      void* d, vantorel_packet* packet, bool* ready) {                        \
    return vantorel_##prefix##_demuxer_poll_packet(d, packet, ready);         \
  }                                                                           \
  static size_t prefix##_stream_count(void* d) {                              \
    return vantorel_##prefix##_demuxer_stream_count(d);                       \
  }                                                                           \
  static vantorel_container_status prefix##_stream_at(                        \
      void* d, size_t index, vantorel_stream_info* info) {                    \
    return vantorel_##prefix##_demuxer_stream_at(d, index, info);             \
  }                                                                           \
  static void prefix##_close(void* d) { vantorel_##prefix##_demuxer_close(d); }

#define FAMILY_OPS(prefix, finish_fn)                                                \
  {                                                                           \
    .name = #prefix, .create = prefix##_create, .push = prefix##_push,        \
    .poll = prefix##_poll, .stream_count = prefix##_stream_count,             \
    .stream_at = prefix##_stream_at, .set_key = NULL, .finish = finish_fn,    \
    .close = prefix##_close                                                   \
  }

FAMILY_ADAPTERS(adts)
FAMILY_ADAPTERS(ts)
FAMILY_ADAPTERS(ogg)
FAMILY_ADAPTERS(mp3)
FAMILY_ADAPTERS(flv)
static const demuxer_ops adts_ops = FAMILY_OPS(adts, NULL);
static const demuxer_ops ogg_ops = FAMILY_OPS(ogg, NULL);
static const demuxer_ops mp3_ops = FAMILY_OPS(mp3, NULL);
static const demuxer_ops flv_ops = FAMILY_OPS(flv, NULL);

/* A transport stream's last PES of each stream is only known to be complete
 * when the input ends. */
static bool ts_finish(void* d, size_t* count) {
  vantorel_packet* packets = NULL;
  size_t n = 0;
  if (!check(vantorel_ts_demuxer_finish(d, &packets, &n), "finish")) return false;
  for (size_t i = 0; i < n; i++) print_packet(&packets[i]);
  *count += n;
  vantorel_ts_demuxer_finish_free(packets, n);
  return true;
}

static const demuxer_ops ts_ops = FAMILY_OPS(ts, ts_finish);

/* MP4 and WebM/Matroska, through the generic demuxer. The format is chosen
 * when the demuxer is created; the other operations are the same for both. */

static void* mp4_create(void) {
  return vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_MP4);
}

static void* webm_create(void) {
  return vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_WEBM);
}

static vantorel_container_status generic_push(void* d, const uint8_t* data,
                                              size_t length) {
  return vantorel_demuxer_push_bytes(d, data, length);
}

static vantorel_container_status generic_poll(void* d, vantorel_packet* packet,
                                              bool* ready) {
  return vantorel_demuxer_poll_packet(d, packet, ready);
}

static size_t generic_stream_count(void* d) {
  return vantorel_demuxer_stream_count(d);
}

static vantorel_container_status generic_stream_at(void* d, size_t index,
                                                   vantorel_stream_info* info) {
  return vantorel_demuxer_stream_at(d, index, info);
}

static vantorel_container_status mp4_set_key(void* d, const uint8_t* key,
                                             size_t length) {
  return vantorel_demuxer_set_decryption_key(d, key, length);
}

static void generic_close(void* d) { vantorel_demuxer_close(d); }

static const demuxer_ops mp4_ops = {
    .name = "mp4",
    .create = mp4_create,
    .push = generic_push,
    .poll = generic_poll,
    .stream_count = generic_stream_count,
    .stream_at = generic_stream_at,
    .set_key = mp4_set_key,
    .finish = NULL,
    .close = generic_close,
};

static const demuxer_ops webm_ops = {
    .name = "webm",
    .create = webm_create,
    .push = generic_push,
    .poll = generic_poll,
    .stream_count = generic_stream_count,
    .stream_at = generic_stream_at,
    .set_key = NULL,
    .finish = NULL,
    .close = generic_close,
};

/* Extension to demuxer. Extensions are matched without regard to case. */
static const struct {
  const char* extension;
  const demuxer_ops* ops;
} formats[] = {
    {"aac", &adts_ops},  {"adts", &adts_ops}, {"mp4", &mp4_ops},
    {"m4a", &mp4_ops},   {"m4v", &mp4_ops},   {"mov", &mp4_ops},
    {"m4s", &mp4_ops},   {"cmfv", &mp4_ops},  {"cmfa", &mp4_ops},
    {"webm", &webm_ops}, {"mkv", &webm_ops},  {"mka", &webm_ops},
    {"ts", &ts_ops},     {"ogg", &ogg_ops},   {"oga", &ogg_ops},
    {"opus", &ogg_ops},  {"mp3", &mp3_ops},   {"flv", &flv_ops},
    {"wav", NULL}, /* parsed whole, see probe_wav */
};

/* ---- Helpers --------------------------------------------------------------- */

static bool same_ignoring_case(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; a++, b++) {
    char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a - 'A' + 'a') : *a;
    char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b - 'A' + 'a') : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

/* False when PATH's extension is not known; otherwise *ops is its demuxer,
 * or NULL for a WAV file. */
static bool find_format(const char* path, const demuxer_ops** ops) {
  const char* base = strrchr(path, '/');
  base = base ? base + 1 : path;
  const char* dot = strrchr(base, '.');
  if (dot == NULL) return false;
  for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++) {
    if (same_ignoring_case(dot + 1, formats[i].extension)) {
      *ops = formats[i].ops;
      return true;
    }
  }
  return false;
}

static void print_packet(const vantorel_packet* p) {
  char flags[3] = "-";
  size_t n = 0;
  if (p->keyframe) flags[n++] = 'K';
  if (p->discard) flags[n++] = 'D';
  if (n > 0) flags[n] = '\0';
  printf("%6" PRIu32 " %10" PRId64 " %10" PRId64 " %8" PRId64 " %7zu  %s\n",
         p->track_id, p->pts, p->dts, p->duration, p->size, flags);
}

static void print_stream(size_t index, const vantorel_stream_info* s) {
  printf("  #%zu track %" PRIu32 ": %s %s, time base %" PRIu64 "/%" PRIu32,
         index, s->track_id, s->is_video ? "video" : "audio",
         codec_name(s->codec), s->time_base_num, s->time_base_den);
  /* A field the container does not give reads 0 and is left out. */
  if (s->is_video) {
    printf(", %" PRIu32 "x%" PRIu32, s->width, s->height);
  } else {
    if (s->sample_rate != 0) printf(", %" PRIu32 " Hz", s->sample_rate);
    if (s->channels != 0) printf(", %u ch", (unsigned)s->channels);
  }
  printf(", codec private %zu bytes\n", s->codec_private_size);
}

/* Polls and prints every ready packet. */
static bool drain(const demuxer_ops* ops, void* demuxer, size_t* count) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    memset(&packet, 0, sizeof packet);
    if (!check(ops->poll(demuxer, &packet, &ready), "poll")) return false;
    if (!ready) return true;
    print_packet(&packet);
    vantorel_packet_free(&packet);
    (*count)++;
  }
}

static bool print_streams(const demuxer_ops* ops, void* demuxer) {
  size_t count = ops->stream_count(demuxer);
  printf("streams: %zu\n", count);
  for (size_t i = 0; i < count; i++) {
    vantorel_stream_info info;
    memset(&info, 0, sizeof info);
    if (!check(ops->stream_at(demuxer, i, &info), "stream_at")) return false;
    print_stream(i, &info);
    vantorel_stream_info_free(&info);
  }
  return true;
}

/* Reads FILE in chunks through the demuxer; false on any error. */
static bool probe(FILE* file, const demuxer_ops* ops, void* demuxer) {
  static uint8_t chunk[CHUNK_SIZE];
  size_t packets = 0;
  uint64_t bytes = 0;

  printf("%6s %10s %10s %8s %7s  %s\n", "track", "pts", "dts", "duration",
         "size", "flags");
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, file);
    if (n > 0) {
      if (!check(ops->push(demuxer, chunk, n), "push")) return false;
      bytes += n;
      if (!drain(ops, demuxer, &packets)) return false;
    }
    if (n < sizeof chunk) {
      if (ferror(file)) {
        fprintf(stderr, "probe: read error\n");
        return false;
      }
      break;
    }
  }
  if (ops->finish != NULL && !ops->finish(demuxer, &packets)) return false;
  printf("packets: %zu (from %" PRIu64 " bytes)\n", packets, bytes);
  return print_streams(ops, demuxer);
}

/* WAV is parsed from the whole file at once: one stream, one packet with
 * every sample. */
static bool probe_wav(FILE* file) {
  size_t length = 0;
  uint8_t* data = NULL;
  bool ok = read_whole_file(file, &data, &length);
  if (!ok) {
    fprintf(stderr, "probe: cannot read the file\n");
    return false;
  }
  vantorel_stream_info info;
  vantorel_packet packet;
  memset(&info, 0, sizeof info);
  memset(&packet, 0, sizeof packet);
  ok = check(vantorel_wav_parse(data, length, &info, &packet), "parse");
  free(data);
  if (!ok) return false;
  printf("%6s %10s %10s %8s %7s  %s\n", "track", "pts", "dts", "duration",
         "size", "flags");
  print_packet(&packet);
  printf("packets: 1 (from %zu bytes)\n", length);
  printf("streams: 1\n");
  print_stream(0, &info);
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
  return true;
}

int main(int argc, char** argv) {
  uint8_t key[KEY_SIZE];
  bool have_key = false;
  if (asks_for_help(argc, argv)) return show_usage();
  int arg = 1;
  if (arg < argc && strcmp(argv[arg], "--key") == 0) {
    if (arg + 1 >= argc) return wrong_call();
    if (!parse_key(argv[arg + 1], key)) {
      fprintf(stderr, "probe: --key takes 32 hex digits (16 bytes)\n");
      return wrong_call();
    }
    have_key = true;
    arg += 2;
  }
  if (argc - arg != 1 || is_option(argv[arg])) return wrong_call();
  const char* path = argv[arg];
  const demuxer_ops* ops = NULL;
  if (!find_format(path, &ops)) {
    fprintf(stderr, "probe: %s: unsupported file extension (supported:", path);
    for (size_t i = 0; i < sizeof formats / sizeof formats[0]; i++) {
      fprintf(stderr, " .%s", formats[i].extension);
    }
    fprintf(stderr, ")\n");
    return 2;
  }
  if (have_key && (ops == NULL || ops->set_key == NULL)) {
    fprintf(stderr, "probe: --key does not apply to the %s demuxer\n",
            ops == NULL ? "wav" : ops->name);
    return 2;
  }

  FILE* file = fopen(path, "rb");
  if (file == NULL) {
    perror(path);
    return 1;
  }
  if (ops == NULL) {
    printf("file: %s (wav parser, container ABI %" PRIu32 ")\n", path,
           vantorel_container_ffi_abi_version());
    bool ok = probe_wav(file);
    fclose(file);
    return ok ? 0 : 1;
  }
  void* demuxer = ops->create();
  if (demuxer == NULL) {
    fprintf(stderr, "probe: cannot create the %s demuxer\n", ops->name);
    fclose(file);
    return 1;
  }

  printf("file: %s (%s demuxer, container ABI %" PRIu32 ")\n", path, ops->name,
         vantorel_container_ffi_abi_version());
  /* The key applies to the samples processed after it is set: before the
   * first push, that is all of them. */
  bool ok =
      !have_key || check(ops->set_key(demuxer, key, sizeof key), "set key");
  if (ok) ok = probe(file, ops, demuxer);

  ops->close(demuxer);
  fclose(file);
  return ok ? 0 : 1;
}
