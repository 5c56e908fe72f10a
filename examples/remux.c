/*
 * remux IN.mp4 OUT [--key HEX32] [--webm]
 *
 * Copies every stream of an MP4 file (plain, fragmented or Common Encryption
 * protected) into a fresh fragmented MP4 file, or into a WebM file, with
 * libvantorel: the generic demuxer reads IN in 64 KiB chunks, the generic
 * muxer writes OUT. Packets are passed on exactly as demuxed: same
 * timestamps, same payloads, and packets marked to discard are kept too (the
 * WebM writer keeps the pts, rounded to milliseconds, and drops the mark).
 * Each stream's codec private bytes become its track's codec configuration.
 *
 * OUT is written as WebM with --webm or when its name ends in ".webm" or
 * ".mkv", otherwise as fragmented MP4. Of the codecs an MP4 file holds, WebM
 * carries AV1, VP9, AAC and Opus; any other stream (H.264, HEVC) stops the
 * remux with "unsupported codec". WebM track numbers start at 1, so each
 * track id (from 0 in MP4) is written plus 1. A VP9 stream's MP4
 * configuration record (vpcC) has no place in WebM and is left out.
 *
 * --key HEX32 gives the 16-byte content key of a 'cenc' protected input as 32
 * hex digits; it is set before the first byte is pushed, so OUT holds the
 * decrypted samples. Without it protected samples are copied as stored.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a read, write
 * or library error (OUT is removed then), 2 on bad usage.
 */
#include <inttypes.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <vantorel/container.h>

static const char* const example_name = "remux";
static const char* const example_usage = "usage: remux IN.mp4 OUT [--key HEX32] [--webm]\n";
#include "example_usage.h"
#include "example_util.h"

#define CHUNK_SIZE (64 * 1024)

/* ---- The remux ------------------------------------------------------------- */

typedef struct remux {
  vantorel_demuxer* demuxer;
  vantorel_muxer* muxer;
  bool webm;
  uint32_t track_offset; /* added to every track id: 1 for WebM, 0 for MP4 */
  FILE* out;
  const char* out_path;
  size_t tracks; /* 0 until the streams are known and the muxer has begun */
  size_t packets;
  uint64_t bytes_read;
  uint64_t bytes_written;
} remux;

/* Writes every byte the muxer has ready to OUT. */
static bool write_ready_bytes(remux* r) {
  uint8_t* data = NULL;
  size_t length = 0;
  if (!check(vantorel_muxer_poll_bytes(r->muxer, &data, &length), "muxer poll")) {
    return false;
  }
  bool ok = length == 0 || fwrite(data, 1, length, r->out) == length;
  vantorel_buffer_free(data, length);
  if (!ok) {
    perror(r->out_path);
    return false;
  }
  r->bytes_written += length;
  return true;
}

/* Adds one muxer track describing STREAM; codec private bytes become the
 * track's codec configuration (copied by the muxer). */
static bool add_track(remux* r, const vantorel_stream_info* stream) {
  vantorel_track_config config;
  memset(&config, 0, sizeof config);
  config.track_id = stream->track_id + r->track_offset;
  config.codec = stream->codec;
  config.time_base_num = stream->time_base_num;
  config.time_base_den = stream->time_base_den;
  if (!r->webm || stream->codec != VANTOREL_CODEC_VP9) {
    config.codec_config = stream->codec_private;
    config.codec_config_size = stream->codec_private_size;
  }
  vantorel_container_status status;
  if (stream->is_video) {
    config.format.video.width = stream->width;
    config.format.video.height = stream->height;
    status = vantorel_muxer_add_video_track(r->muxer, &config);
    printf("track %" PRIu32 ": video %s, time base %" PRIu64 "/%" PRIu32 ", %" PRIu32 "x%" PRIu32
           "\n",
           stream->track_id, codec_name(stream->codec), stream->time_base_num,
           stream->time_base_den, stream->width, stream->height);
  } else {
    config.format.audio.sample_rate = stream->sample_rate;
    config.format.audio.channels = stream->channels;
    status = vantorel_muxer_add_audio_track(r->muxer, &config);
    printf("track %" PRIu32 ": audio %s, time base %" PRIu64 "/%" PRIu32, stream->track_id,
           codec_name(stream->codec), stream->time_base_num, stream->time_base_den);
    /* A field the container does not give reads 0 and is left out. */
    if (stream->sample_rate != 0) printf(", %" PRIu32 " Hz", stream->sample_rate);
    if (stream->channels != 0) printf(", %u ch", (unsigned)stream->channels);
    printf("\n");
  }
  return check(status, "add track");
}

/* Once the demuxer knows its streams, gives the muxer one track for each and
 * begins it. Does nothing before that, or when it is done already. */
static bool add_tracks_once_known(remux* r) {
  if (r->tracks != 0) return true;
  size_t count = vantorel_demuxer_stream_count(r->demuxer);
  for (size_t i = 0; i < count; i++) {
    vantorel_stream_info stream;
    memset(&stream, 0, sizeof stream);
    if (!check(vantorel_demuxer_stream_at(r->demuxer, i, &stream), "stream_at")) {
      return false;
    }
    bool ok = add_track(r, &stream);
    vantorel_stream_info_free(&stream);
    if (!ok) return false;
  }
  if (count == 0) return true;
  if (!check(vantorel_muxer_begin(r->muxer), "muxer begin")) return false;
  r->tracks = count;
  return true;
}

/* Moves every ready packet from the demuxer to the muxer, writing the bytes
 * that each push makes ready. */
static bool pass_packets(remux* r) {
  for (;;) {
    vantorel_packet packet;
    bool ready = false;
    memset(&packet, 0, sizeof packet);
    if (!check(vantorel_demuxer_poll_packet(r->demuxer, &packet, &ready), "demuxer poll")) {
      return false;
    }
    if (!ready) return true;
    bool ok = r->tracks != 0;
    if (!ok) fprintf(stderr, "remux: a packet came before the streams were known\n");
    packet.track_id += r->track_offset;
    if (ok) ok = check(vantorel_muxer_push_packet(r->muxer, &packet), "muxer push");
    vantorel_packet_free(&packet);
    if (ok) ok = write_ready_bytes(r);
    if (!ok) return false;
    r->packets++;
  }
}

/* Reads IN in chunks through the demuxer into the muxer; false on any error. */
static bool run(remux* r, FILE* in) {
  static uint8_t chunk[CHUNK_SIZE];
  for (;;) {
    size_t n = fread(chunk, 1, sizeof chunk, in);
    if (n > 0) {
      if (!check(vantorel_demuxer_push_bytes(r->demuxer, chunk, n), "demuxer push")) {
        return false;
      }
      r->bytes_read += n;
      if (!add_tracks_once_known(r) || !pass_packets(r)) return false;
    }
    if (n < sizeof chunk) {
      if (ferror(in)) {
        fprintf(stderr, "remux: read error\n");
        return false;
      }
      break;
    }
  }
  if (r->tracks == 0) {
    fprintf(stderr, "remux: no streams found (no movie box in %" PRIu64 " bytes)\n", r->bytes_read);
    return false;
  }
  return check(vantorel_muxer_flush(r->muxer), "muxer flush") && write_ready_bytes(r);
}

/* True when PATH ends in SUFFIX, letter case aside. */
static bool ends_with(const char* path, const char* suffix) {
  size_t length = strlen(path);
  size_t suffix_length = strlen(suffix);
  if (length < suffix_length) return false;
  const char* tail = path + length - suffix_length;
  for (size_t i = 0; i < suffix_length; i++) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

int main(int argc, char** argv) {
  uint8_t key[KEY_SIZE];
  bool have_key = false;
  bool webm = false;
  const char* paths[2];
  int path_count = 0;
  if (asks_for_help(argc, argv)) return show_usage();
  for (int arg = 1; arg < argc; arg++) {
    if (strcmp(argv[arg], "--key") == 0) {
      if (arg + 1 >= argc || have_key) return wrong_call();
      if (!parse_key(argv[++arg], key)) {
        fprintf(stderr, "remux: --key takes 32 hex digits (16 bytes)\n");
        return wrong_call();
      }
      have_key = true;
    } else if (strcmp(argv[arg], "--webm") == 0) {
      webm = true;
    } else if (path_count < 2 && !is_option(argv[arg])) {
      paths[path_count++] = argv[arg];
    } else {
      return wrong_call();
    }
  }
  if (path_count != 2) return wrong_call();

  FILE* in = fopen(paths[0], "rb");
  if (in == NULL) {
    perror(paths[0]);
    return 1;
  }
  remux r;
  memset(&r, 0, sizeof r);
  r.out_path = paths[1];
  r.webm = webm || ends_with(r.out_path, ".webm") || ends_with(r.out_path, ".mkv");
  r.track_offset = r.webm ? 1 : 0;
  r.demuxer = vantorel_demuxer_create_for_format(VANTOREL_DEMUXER_FORMAT_MP4);
  r.muxer = vantorel_muxer_create_for_format(r.webm ? VANTOREL_MUXER_FORMAT_WEBM
                                                    : VANTOREL_MUXER_FORMAT_MP4);
  bool ok = r.demuxer != NULL && r.muxer != NULL;
  if (!ok) fprintf(stderr, "remux: cannot create the demuxer and muxer\n");
  /* The key applies to the samples processed after it is set: before the
   * first push, that is all of them. */
  if (ok && have_key) {
    ok = check(vantorel_demuxer_set_decryption_key(r.demuxer, key, sizeof key), "set key");
  }
  if (ok) {
    r.out = fopen(r.out_path, "wb");
    if (r.out == NULL) perror(r.out_path);
    ok = r.out != NULL;
  }
  if (ok) ok = run(&r, in);
  if (r.out != NULL && fclose(r.out) != 0) {
    perror(r.out_path);
    ok = false;
  }
  if (!ok && r.out != NULL) remove(r.out_path);
  vantorel_muxer_close(r.muxer);
  vantorel_demuxer_close(r.demuxer);
  fclose(in);
  if (!ok) return 1;

  printf("remuxed %s -> %s: %zu tracks, %zu packets, %" PRIu64 " bytes read, %" PRIu64
         " bytes written\n",
         paths[0], paths[1], r.tracks, r.packets, r.bytes_read, r.bytes_written);
  return 0;
}
