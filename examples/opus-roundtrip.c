/*
 * opus-roundtrip IN.wav OUT.opus [--bitrate BITS_PER_SECOND]
 *
 * Encodes a WAV file to Ogg Opus with libvantorel and decodes it again:
 *
 *   1. vantorel_wav_parse reads IN: 16-bit integer or 32-bit float PCM, mono
 *      or stereo, at 8, 12, 16, 24 or 48 kHz (the rates Opus codes).
 *   2. An Opus encode session turns the samples into one packet per 20 ms
 *      frame; the last frame is padded with silence.
 *   3. The Ogg muxer writes OUT: an "OpusHead" page, an "OpusTags" page, then
 *      one packet per page with the granule position (in 48 kHz samples,
 *      pre-skip included) of the packet's end; the last page ends the stream
 *      at the source's length, so players drop the padding.
 *   4. An Opus decode session decodes the packets again, and the program
 *      prints the signal-to-noise ratio of the decoded signal against the
 *      source.
 *
 * The decoder does not trim the encoder's delay (libopus's lookahead, 6.5 ms,
 * which OUT's OpusHead states as a pre-skip of 312 samples at 48 kHz): the
 * comparison skips that many samples of the decoded signal.
 *
 * The library's WAV parser describes the stream by rate and channel count;
 * the sample size follows from the data length and the duration. Samples of
 * 4 bytes are read as IEEE float: a 32-bit integer WAV is not handled.
 *
 * Exit status: 0 on success and for --help (the usage), 1 on a read, write
 * or library error (OUT is removed then), 2 on bad usage.
 */
#include <inttypes.h>
#include <math.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <vantorel/container.h>
#include <vantorel/pipeline.h>

static const char* const example_name = "opus-roundtrip";
static const char* const example_usage =
    "usage: opus-roundtrip IN.wav OUT.opus [--bitrate BITS_PER_SECOND]\n";
#include "example_usage.h"
#include "example_util.h"

/* libopus's lookahead for general audio, in 48 kHz samples. */
#define PRE_SKIP 312
#define OGG_SERIAL 0x76616E74u

static void store_le16(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}

static void store_le32(uint8_t* p, uint32_t v) {
  store_le16(p, (uint16_t)v);
  store_le16(p + 2, (uint16_t)(v >> 16));
}

/* ---- Reading the WAV file ------------------------------------------------- */

typedef struct pcm {
  float* samples; /* interleaved, frames x channels */
  size_t frames;
  uint32_t sample_rate;
  uint16_t channels;
} pcm;

static bool read_wav(const char* path, pcm* out) {
  uint8_t* data = NULL;
  size_t length = 0;
  if (!read_named_file(path, &data, &length)) return false;
  vantorel_stream_info info;
  vantorel_packet packet;
  memset(&info, 0, sizeof info);
  memset(&packet, 0, sizeof packet);
  bool ok = check(vantorel_wav_parse(data, length, &info, &packet), "WAV parse");
  free(data);
  if (!ok) return false;

  out->sample_rate = info.sample_rate;
  out->channels = info.channels;
  out->frames = packet.duration > 0 ? (size_t)packet.duration : 0;
  const size_t values = out->frames * info.channels;
  const size_t sample_bytes = values == 0 ? 0 : packet.size / values;
  if (values == 0 || (sample_bytes != 2 && sample_bytes != 4)) {
    fprintf(stderr, "%s: %s holds no 16-bit or float samples\n", example_name, path);
    ok = false;
  } else {
    out->samples = malloc(values * sizeof(float));
    ok = out->samples != NULL;
  }
  for (size_t i = 0; ok && i < values; i++) {
    const uint8_t* p = packet.data + i * sample_bytes;
    if (sample_bytes == 2) {
      out->samples[i] = (float)(int16_t)(p[0] | p[1] << 8) / 32768.0f;
    } else {
      memcpy(&out->samples[i], p, sizeof(float)); /* little-endian, as is the machine */
    }
  }
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
  return ok;
}

/* ---- Encoding into Ogg Opus ----------------------------------------------- */

typedef struct encoded {
  uint8_t** payloads;
  size_t* sizes;
  size_t count;
  size_t bytes;
} encoded;

static bool mux_packet(vantorel_ogg_muxer* muxer, const uint8_t* data, size_t size,
                       int64_t granule, bool last) {
  vantorel_packet packet;
  memset(&packet, 0, sizeof packet);
  packet.data = (uint8_t*)data;
  packet.size = size;
  packet.pts = granule;
  packet.discard = last ? 1 : 0; /* written as the end-of-stream flag */
  return check(vantorel_ogg_muxer_push_packet(muxer, &packet), "Ogg push");
}

/* The identification and comment headers of an Ogg Opus stream. */
static bool mux_headers(vantorel_ogg_muxer* muxer, const pcm* in) {
  uint8_t head[19];
  memcpy(head, "OpusHead", 8);
  head[8] = 1; /* version */
  head[9] = (uint8_t)in->channels;
  store_le16(head + 10, PRE_SKIP);
  store_le32(head + 12, in->sample_rate);
  store_le16(head + 16, 0); /* output gain */
  head[18] = 0;             /* channel mapping family 0: mono or stereo */

  static const char vendor[] = "libvantorel opus-roundtrip";
  uint8_t tags[8 + 4 + sizeof vendor - 1 + 4];
  memcpy(tags, "OpusTags", 8);
  store_le32(tags + 8, (uint32_t)(sizeof vendor - 1));
  memcpy(tags + 12, vendor, sizeof vendor - 1);
  store_le32(tags + 12 + sizeof vendor - 1, 0); /* no comments */

  return mux_packet(muxer, head, sizeof head, 0, false) &&
         mux_packet(muxer, tags, sizeof tags, 0, false);
}

static bool keep_packet(encoded* out, vantorel_pipeline_ffi_packet* packet) {
  uint8_t** payloads = realloc(out->payloads, (out->count + 1) * sizeof *payloads);
  if (payloads != NULL) out->payloads = payloads;
  size_t* sizes = realloc(out->sizes, (out->count + 1) * sizeof *sizes);
  if (sizes != NULL) out->sizes = sizes;
  if (payloads == NULL || sizes == NULL) {
    vantorel_pipeline_ffi_packet_free(packet);
    return false;
  }
  /* The record's payload is ours until freed: keep it. */
  out->payloads[out->count] = packet->data;
  out->sizes[out->count] = packet->size;
  out->count++;
  out->bytes += packet->size;
  return true;
}

static bool encode(const pcm* in, uint32_t bitrate, encoded* out) {
  vantorel_audio_encode_config config =
      vantorel_audio_encode_config_opus(in->sample_rate, in->channels, 1, 50);
  config.bitrate = bitrate;
  vantorel_audio_encode_session* session = NULL;
  if (!pipeline_check(vantorel_audio_encoder_open(&config, &session), "encoder open")) {
    return false;
  }
  const size_t frame = in->sample_rate / 50;
  const size_t block = frame * in->channels;
  float* padded = calloc(block, sizeof(float));
  bool ok = padded != NULL;
  for (size_t at = 0; ok && at < in->frames; at += frame) {
    const size_t have = in->frames - at < frame ? in->frames - at : frame;
    memset(padded, 0, block * sizeof(float));
    memcpy(padded, in->samples + at * in->channels, have * in->channels * sizeof(float));
    vantorel_audio_frame record;
    memset(&record, 0, sizeof record);
    record.pts = (int64_t)at;
    record.duration = (int64_t)frame;
    record.sample_rate = in->sample_rate;
    record.channels = in->channels;
    record.sample_format = VANTOREL_SAMPLE_FORMAT_F32;
    record.data = (uint8_t*)padded;
    record.size = block * sizeof(float);
    ok = pipeline_check(vantorel_audio_encode_session_push_pcm(session, &record), "encode");
    for (bool has_packet = ok; ok && has_packet;) {
      vantorel_pipeline_ffi_packet packet;
      ok = pipeline_check(vantorel_audio_encode_session_poll_packet(session, &packet, &has_packet),
                          "packet poll");
      if (ok && has_packet) ok = keep_packet(out, &packet);
    }
  }
  free(padded);
  ok = ok && pipeline_check(vantorel_audio_encode_session_flush(session), "encoder flush");
  vantorel_audio_encode_session_close(session);
  return ok;
}

static bool write_ogg(const pcm* in, const encoded* packets, const char* path) {
  vantorel_ogg_muxer* muxer = vantorel_ogg_muxer_create(OGG_SERIAL);
  bool ok = muxer != NULL && mux_headers(muxer, in);
  /* Granule positions count 48 kHz samples whatever the input rate. */
  const int64_t end = PRE_SKIP + (int64_t)(in->frames * 48000 / in->sample_rate);
  for (size_t i = 0; ok && i < packets->count; i++) {
    const bool last = i + 1 == packets->count;
    const int64_t granule = last ? end : PRE_SKIP + (int64_t)(i + 1) * 960;
    ok = mux_packet(muxer, packets->payloads[i], packets->sizes[i], granule, last);
  }
  uint8_t* bytes = NULL;
  size_t length = 0;
  ok = ok && check(vantorel_ogg_muxer_flush(muxer), "Ogg flush") &&
       check(vantorel_ogg_muxer_poll_bytes(muxer, &bytes, &length), "Ogg poll");
  vantorel_ogg_muxer_close(muxer);
  if (!ok) return false;
  FILE* file = fopen(path, "wb");
  ok = file != NULL && fwrite(bytes, 1, length, file) == length;
  if (file != NULL && fclose(file) != 0) ok = false;
  vantorel_buffer_free(bytes, length);
  if (!ok) fprintf(stderr, "%s: cannot write %s\n", example_name, path);
  return ok;
}

/* ---- Decoding and comparing ----------------------------------------------- */

/* Decodes every packet and returns the signal-to-noise ratio in dB of the
 * decoded samples, shifted by the encoder's delay, against the source. */
static bool decode_and_compare(const pcm* in, const encoded* packets, double* snr_db) {
  vantorel_audio_decode_config config =
      vantorel_audio_decode_config_opus(in->sample_rate, in->channels, 1, 50);
  vantorel_audio_decode_session* session = NULL;
  if (!pipeline_check(vantorel_audio_decode_session_open(&config, &session), "decoder open")) {
    return false;
  }
  const size_t delay = (size_t)PRE_SKIP * in->sample_rate / 48000 * in->channels;
  const size_t values = in->frames * in->channels;
  size_t decoded = 0; /* decoded values seen so far */
  double signal = 0, noise = 0;
  bool ok = true;
  for (size_t i = 0; ok && i < packets->count; i++) {
    vantorel_packet packet;
    memset(&packet, 0, sizeof packet);
    packet.data = packets->payloads[i];
    packet.size = packets->sizes[i];
    packet.pts = (int64_t)(i * (in->sample_rate / 50));
    ok = pipeline_check(vantorel_audio_decode_session_push_packet(session, &packet), "decode");
    for (bool has_frame = ok; ok && has_frame;) {
      vantorel_decoded_audio_frame frame;
      ok = pipeline_check(vantorel_audio_decode_session_poll_frame(session, &frame, &has_frame),
                          "frame poll");
      if (!ok || !has_frame) break;
      const size_t count = frame.size / sizeof(float);
      for (size_t k = 0; k < count; k++, decoded++) {
        if (decoded < delay || decoded - delay >= values) continue;
        float value;
        memcpy(&value, frame.data + k * sizeof(float), sizeof value);
        const double source = in->samples[decoded - delay];
        signal += source * source;
        noise += (source - value) * (source - value);
      }
      vantorel_decoded_audio_frame_free(&frame);
    }
  }
  vantorel_audio_decode_session_close(session);
  *snr_db = noise > 0 ? 10.0 * log10(signal / noise) : INFINITY;
  return ok;
}

/* ---- Main ------------------------------------------------------------------ */

static void free_encoded(encoded* packets) {
  for (size_t i = 0; i < packets->count; i++) {
    vantorel_pipeline_ffi_buffer_free(packets->payloads[i], packets->sizes[i]);
  }
  free(packets->payloads);
  free(packets->sizes);
}

int main(int argc, char** argv) {
  uint32_t bitrate = 0;
  const char* paths[2] = {NULL, NULL};
  int positional = 0;
  if (asks_for_help(argc, argv)) return show_usage();
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--bitrate") == 0 && i + 1 < argc) {
      char* end = NULL;
      unsigned long value = strtoul(argv[++i], &end, 10);
      if (*end != '\0' || value == 0 || value > UINT32_MAX) positional = 99;
      bitrate = (uint32_t)value;
    } else if (positional < 2 && !is_option(argv[i])) {
      paths[positional++] = argv[i];
    } else {
      positional = 99;
    }
  }
  if (positional != 2) return wrong_call();

  pcm in;
  memset(&in, 0, sizeof in);
  encoded packets;
  memset(&packets, 0, sizeof packets);
  double snr = 0;
  bool ok = read_wav(paths[0], &in) && encode(&in, bitrate, &packets) &&
            write_ogg(&in, &packets, paths[1]) && decode_and_compare(&in, &packets, &snr);
  if (ok) {
    const double seconds = (double)in.frames / in.sample_rate;
    printf("%s: %zu sample frames at %" PRIu32 " Hz, %u channel(s), %.2f s\n", paths[0], in.frames,
           in.sample_rate, (unsigned)in.channels, seconds);
    printf("%s: %zu Opus packets of 20 ms, %zu bytes (%.1f kbit/s)\n", paths[1], packets.count,
           packets.bytes, seconds > 0 ? packets.bytes * 8 / seconds / 1000 : 0.0);
    printf("decoded again: SNR %.2f dB against the source\n", snr);
  } else {
    remove(paths[1]);
  }
  free_encoded(&packets);
  free(in.samples);
  return ok ? 0 : 1;
}
