/* Checks, from C, the pipeline group's records, status codes, version and
 * release functions against the shared library itself. */
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "support/c_check.h"
#include "vantorel/pipeline.h"

/* Fixes size, alignment and offsets as a C compiler sees them, so C callers and the library agree
   byte for byte. Three 8-byte times come first, then the flag bytes at 24 and 25, leaving bytes 26
   to 31 before the 8-aligned data pointer at 32. */
static void check_packet_layout(void) {
  CHECK_EQ(sizeof(vantorel_pipeline_ffi_packet), 48);
  CHECK_EQ(_Alignof(vantorel_pipeline_ffi_packet), 8);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, pts), 0);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, dts), 8);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, duration), 16);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, keyframe), 24);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, discard), 25);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, data), 32);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_packet, size), 40);
}

static void check_stream_info_layout(void) {
  /* Two 4-byte codec values, an 8-byte numerator, a 4-byte denominator followed by reserved0 up to
     24, then rate and channels, then the private pointer and its size. */
  CHECK_EQ(sizeof(vantorel_pipeline_ffi_stream_info), 48);
  CHECK_EQ(_Alignof(vantorel_pipeline_ffi_stream_info), 8);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, codec), 0);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, pcm_codec), 4);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, time_base_num), 8);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, time_base_den), 16);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, reserved0), 20);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, sample_rate), 24);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, channels), 28);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, codec_private), 32);
  CHECK_EQ(offsetof(vantorel_pipeline_ffi_stream_info, codec_private_size), 40);
}

static void check_audio_config_layouts(void) {
  /* Bitrate is last at 32, making 40 bytes. The decode config has no sample_format or bitrate, so
     bytes 12 to 15 lie unnamed between channels and the 8-aligned numerator, and it ends at 32. */
  CHECK_EQ(sizeof(vantorel_audio_encode_config), 40);
  CHECK_EQ(_Alignof(vantorel_audio_encode_config), 8);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, codec), 0);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, sample_rate), 4);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, channels), 8);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, sample_format), 12);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, frame_duration_num), 16);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, frame_duration_den), 24);
  CHECK_EQ(offsetof(vantorel_audio_encode_config, bitrate), 32);

  CHECK_EQ(sizeof(vantorel_audio_decode_config), 32);
  CHECK_EQ(_Alignof(vantorel_audio_decode_config), 8);
  CHECK_EQ(offsetof(vantorel_audio_decode_config, codec), 0);
  CHECK_EQ(offsetof(vantorel_audio_decode_config, sample_rate), 4);
  CHECK_EQ(offsetof(vantorel_audio_decode_config, channels), 8);
  CHECK_EQ(offsetof(vantorel_audio_decode_config, frame_duration_num), 16);
  CHECK_EQ(offsetof(vantorel_audio_decode_config, frame_duration_den), 24);
}

/* The configuration constructors, returned by value across the C
 * boundary. */
static void check_audio_configs(void) {
  vantorel_audio_encode_config opus = vantorel_audio_encode_config_opus(48000, 2, 1, 50);
  vantorel_audio_encode_config aac = vantorel_audio_encode_config_aac(44100, 1024, 44100);
  vantorel_audio_decode_config decode = vantorel_audio_decode_config_opus(16000, 1, 3, 25);
  CHECK_EQ(opus.codec, VANTOREL_CODEC_OPUS);
  CHECK_EQ(opus.sample_rate, 48000);
  CHECK_EQ(opus.channels, 2);
  CHECK_EQ(opus.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  CHECK_EQ(opus.frame_duration_num, 1);
  CHECK_EQ(opus.frame_duration_den, 50);
  CHECK_EQ(opus.bitrate, 0);
  CHECK_EQ(aac.codec, VANTOREL_CODEC_AAC);
  /* The AAC constructor takes no channel count, yet the record holds 2. */
  CHECK_EQ(aac.channels, 2);
  CHECK_EQ(aac.frame_duration_num, 1024);
  CHECK_EQ(aac.frame_duration_den, 44100);
  CHECK_EQ(decode.codec, VANTOREL_CODEC_OPUS);
  CHECK_EQ(decode.sample_rate, 16000);
  CHECK_EQ(decode.channels, 1);
  CHECK_EQ(decode.frame_duration_num, 3);
  CHECK_EQ(decode.frame_duration_den, 25);
}

/* The decoded-frame names are the device group's records. */
static void check_decoded_frame_layout(void) {
  /* Only the sizes and the data offset are checked, enough to show each frame name keeps the
     device group's 48-byte shape with data at 32. */
  CHECK_EQ(sizeof(vantorel_decoded_video_frame), 48);
  CHECK_EQ(offsetof(vantorel_decoded_video_frame, data), 32);
  CHECK_EQ(sizeof(vantorel_decoded_audio_frame), 48);
  CHECK_EQ(offsetof(vantorel_decoded_audio_frame, data), 32);
}

static void check_status_codes(void) {
  /* Pairs each enumerator with its number. The enum must also be 4 bytes so it crosses the
     boundary as a 32-bit value. */
  static const struct {
    vantorel_pipeline_status status;
    unsigned value;
  } codes[] = {
      {VANTOREL_PIPELINE_OK, 0},
      {VANTOREL_PIPELINE_INVALID_ARGUMENT, 1},
      {VANTOREL_PIPELINE_POISONED, 2},
      {VANTOREL_PIPELINE_NOT_AVAILABLE, 3},
      {VANTOREL_PIPELINE_UNSUPPORTED, 4},
      {VANTOREL_PIPELINE_INVALID_INPUT, 5},
      {VANTOREL_PIPELINE_ENCODER_FAILURE, 6},
      {VANTOREL_PIPELINE_ENCODER_CLOSED, 7},
      {VANTOREL_PIPELINE_MUXER_ERROR_0, 8},
      {VANTOREL_PIPELINE_MUXER_ERROR_1, 9},
      {VANTOREL_PIPELINE_MUXER_ERROR_2, 10},
      {VANTOREL_PIPELINE_OTHER_ERROR, 11},
      {VANTOREL_PIPELINE_FAULT, 12},
      {VANTOREL_PIPELINE_DECODER_FAILURE, 13},
      {VANTOREL_PIPELINE_DECODER_CLOSED, 14},
  };
  size_t i;
  CHECK_EQ(sizeof(vantorel_pipeline_status), 4);
  for (i = 0; i < sizeof codes / sizeof codes[0]; ++i) CHECK_EQ(codes[i].status, codes[i].value);
  /* The shared library's reported ABI version must be 6. */
  CHECK_EQ(vantorel_pipeline_ffi_abi_version(), 6);
}

/* Uses malloc because these runs are later released either by the library's free functions or by
   the test's own free. Fills with 0x5A so the bytes are defined, and aborts rather than testing
   with a null run. */
static uint8_t* owned_bytes(size_t size) {
  uint8_t* bytes = malloc(size);
  if (bytes == NULL) abort();
  memset(bytes, 0x5A, size);
  return bytes;
}

/* The release of a packet record: an owned run is freed once (ASan reports
 * a second free or a leak), the fields are cleared, and records that own
 * nothing release nothing. */
static void check_packet_free(void) {
  vantorel_pipeline_ffi_packet packet;
  uint8_t* unowned = owned_bytes(4);

  /* A null record pointer is taken without harm. */
  vantorel_pipeline_ffi_packet_free(NULL);

  /* Every byte set to 0x11, so the pts check below shows which fields the release touches. */
  memset(&packet, 0x11, sizeof packet);
  packet.data = owned_bytes(16);
  packet.size = 16;
  vantorel_pipeline_ffi_packet_free(&packet);
  CHECK_EQ(packet.data == NULL, 1);
  CHECK_EQ(packet.size, 0);
  CHECK_EQ(packet.pts, 0x1111111111111111u); /* only the run is touched */
  vantorel_pipeline_ffi_packet_free(&packet); /* a second free does nothing */
  CHECK_EQ(packet.data == NULL, 1);

  /* A pointer with size 0 is not an owned run: nothing is freed (the test
   * frees it below, which ASan would report as a double free otherwise). */
  packet.data = unowned;
  packet.size = 0;
  vantorel_pipeline_ffi_packet_free(&packet);
  CHECK_EQ(packet.data == NULL, 1);
  CHECK_EQ(packet.size, 0);

  /* A null pointer with a nonzero size frees nothing, and the size is still cleared to 0. */
  packet.data = NULL;
  packet.size = 7;
  vantorel_pipeline_ffi_packet_free(&packet);
  CHECK_EQ(packet.data == NULL, 1);
  CHECK_EQ(packet.size, 0);
  free(unowned);
}

static void check_stream_info_free(void) {
  vantorel_pipeline_ffi_stream_info info;
  uint8_t* unowned = owned_bytes(2);

  vantorel_pipeline_ffi_stream_info_free(NULL);
  /* Zeroed, then given an owned private run of 19 bytes. The release frees that run and clears its
     pointer and size, leaving codec, pcm_codec and sample_rate as they were. */
  memset(&info, 0, sizeof info);
  info.codec = VANTOREL_CODEC_OPUS;
  info.pcm_codec = VANTOREL_CODEC_PCM;
  info.sample_rate = 48000;
  info.codec_private = owned_bytes(19);
  info.codec_private_size = 19;
  vantorel_pipeline_ffi_stream_info_free(&info);
  CHECK_EQ(info.codec_private == NULL, 1);
  CHECK_EQ(info.codec_private_size, 0);
  CHECK_EQ(info.codec, VANTOREL_CODEC_OPUS);
  CHECK_EQ(info.pcm_codec, VANTOREL_CODEC_PCM);
  CHECK_EQ(info.sample_rate, 48000);
  /* A second release of the cleared record must not free anything again. */
  vantorel_pipeline_ffi_stream_info_free(&info);

  /* As with the packet, a pointer with size 0 is cleared but not freed, so the test's own free
     below is the only one. */
  info.codec_private = unowned;
  info.codec_private_size = 0;
  vantorel_pipeline_ffi_stream_info_free(&info);
  CHECK_EQ(info.codec_private == NULL, 1);
  free(unowned);
}

static void check_buffer_free(void) {
  uint8_t* kept = owned_bytes(3);
  /* Null runs with or without a size, and a non-null run of size 0, free nothing. The kept run is
     freed by the test itself. */
  vantorel_pipeline_ffi_buffer_free(NULL, 5);
  vantorel_pipeline_ffi_buffer_free(NULL, 0);
  vantorel_pipeline_ffi_buffer_free(kept, 0); /* nothing happens */
  free(kept);
  /* A run with a nonzero size is freed by the call, or ASan reports a leak. */
  vantorel_pipeline_ffi_buffer_free(owned_bytes(32), 32);
  /* Runs of the container group go back through the pipeline name and the
   * other way round. */
  vantorel_buffer_free(owned_bytes(8), 8);
  vantorel_pipeline_ffi_buffer_free(owned_bytes(8), 8);
}

/* Names that are one function are one address. */
static void check_shared_functions(void) {
  /* stream_info_free is cast to the packet free's type only so the two can be compared. One
     address serving both records fits their shared layout, with a pointer at 32 and a size at 40. */
  typedef void (*packet_free_fn)(vantorel_pipeline_ffi_packet*);
  CHECK_EQ(vantorel_pipeline_ffi_buffer_free == vantorel_buffer_free, 1);
  typedef void (*encoder_close_fn)(vantorel_auto_encoder*);
  CHECK_EQ((packet_free_fn)vantorel_pipeline_ffi_stream_info_free ==
               vantorel_pipeline_ffi_packet_free,
           1);
  CHECK_EQ((encoder_close_fn)vantorel_audio_encode_session_close == vantorel_auto_encoder_close, 1);
}

/* The video decode configuration: its layout, and the constructor that
 * stores its arguments unchanged with option_flag 0. */
static void check_video_decode_config(void) {
  /* Static bytes whose address must be stored in the record as given. */
  static const uint8_t bytes[3] = {1, 2, 3};
  vantorel_auto_video_decode_config config;
  CHECK_EQ(sizeof(vantorel_auto_video_decode_config), 56);
  CHECK_EQ(_Alignof(vantorel_auto_video_decode_config), 8);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, codec), 0);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, width), 4);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, height), 8);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, time_base_num), 16);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, time_base_den), 24);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, option_flag), 32);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, codec_config), 40);
  CHECK_EQ(offsetof(vantorel_auto_video_decode_config, codec_config_size), 48);

  /* Filled with 0x7F first, so option_flag reading 0 comes from the returned record. */
  memset(&config, 0x7F, sizeof config);
  /* A numerator of 0x100000001 needs more than 32 bits, so the check shows the field keeps all 64. */
  config = vantorel_auto_video_decode_config_new(VANTOREL_CODEC_VP9, 1920, 1080,
                                                 0x100000001ull, 90000, bytes, sizeof bytes);
  CHECK_EQ(config.codec, VANTOREL_CODEC_VP9);
  CHECK_EQ(config.width, 1920);
  CHECK_EQ(config.height, 1080);
  CHECK_EQ(config.time_base_num, 0x100000001ull);
  CHECK_EQ(config.time_base_den, 90000);
  CHECK_EQ(config.option_flag, 0);
  CHECK_EQ(config.codec_config == bytes, 1);
  CHECK_EQ(config.codec_config_size, 3);
}

/* Runs every check group. The failures count the checks leave behind decides the exit status, so
   one run reports every mismatch before exiting 1. */
int main(void) {
  check_packet_layout();
  check_stream_info_layout();
  check_decoded_frame_layout();
  check_audio_config_layouts();
  check_audio_configs();
  check_video_decode_config();
  check_status_codes();
  check_packet_free();
  check_stream_info_free();
  check_buffer_free();
  check_shared_functions();
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("pipeline C interface: records, codes and release functions as declared\n");
  return 0;
}
