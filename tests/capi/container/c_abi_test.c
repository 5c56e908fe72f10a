/* Checks, from C, that the public records have the binary layout callers
 * rely on, and that the shared library exports the container group. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "vantorel/container.h"

static int failures = 0;

#include "support/c_check.h"

static void check_packet_layout(void) {
  /* The fields sit at fixed offsets. keyframe and discard are adjacent single bytes at 32 and 33,
     and data starts at 40, so six bytes of padding align the pointer. size then ends the record at
     48 + 8 = 56. */
  CHECK_EQ(sizeof(vantorel_packet), 56);
  CHECK_EQ(offsetof(vantorel_packet, track_id), 0);
  CHECK_EQ(offsetof(vantorel_packet, pts), 8);
  CHECK_EQ(offsetof(vantorel_packet, dts), 16);
  CHECK_EQ(offsetof(vantorel_packet, duration), 24);
  CHECK_EQ(offsetof(vantorel_packet, keyframe), 32);
  CHECK_EQ(offsetof(vantorel_packet, discard), 33);
  CHECK_EQ(offsetof(vantorel_packet, data), 40);
  CHECK_EQ(offsetof(vantorel_packet, size), 48);
}

static void check_stream_info_layout(void) {
  /* Each member has a fixed offset, so reordering or resizing a member in the header fails here
     rather than at a caller. The gap between channels at 40 and codec_private at 48 is not pinned
     by any offset check. */
  CHECK_EQ(sizeof(vantorel_stream_info), 64);
  CHECK_EQ(offsetof(vantorel_stream_info, track_id), 0);
  CHECK_EQ(offsetof(vantorel_stream_info, codec), 4);
  CHECK_EQ(offsetof(vantorel_stream_info, time_base_num), 8);
  CHECK_EQ(offsetof(vantorel_stream_info, time_base_den), 16);
  CHECK_EQ(offsetof(vantorel_stream_info, is_video), 24);
  CHECK_EQ(offsetof(vantorel_stream_info, width), 28);
  CHECK_EQ(offsetof(vantorel_stream_info, height), 32);
  CHECK_EQ(offsetof(vantorel_stream_info, sample_rate), 36);
  CHECK_EQ(offsetof(vantorel_stream_info, channels), 40);
  CHECK_EQ(offsetof(vantorel_stream_info, codec_private), 48);
  CHECK_EQ(offsetof(vantorel_stream_info, codec_private_size), 56);
}

static void check_track_config_layout(void) {
  /* The audio and video format members both start at offsets 24 and 28, so they overlay one
     another. A config sets only the one that matches its track kind. */
  CHECK_EQ(sizeof(vantorel_track_config), 48);
  CHECK_EQ(offsetof(vantorel_track_config, track_id), 0);
  CHECK_EQ(offsetof(vantorel_track_config, codec), 4);
  CHECK_EQ(offsetof(vantorel_track_config, time_base_num), 8);
  CHECK_EQ(offsetof(vantorel_track_config, time_base_den), 16);
  CHECK_EQ(offsetof(vantorel_track_config, format.audio.sample_rate), 24);
  CHECK_EQ(offsetof(vantorel_track_config, format.audio.channels), 28);
  CHECK_EQ(offsetof(vantorel_track_config, format.video.width), 24);
  CHECK_EQ(offsetof(vantorel_track_config, format.video.height), 28);
  CHECK_EQ(offsetof(vantorel_track_config, codec_config), 32);
  CHECK_EQ(offsetof(vantorel_track_config, codec_config_size), 40);
}

/* One 44.1 kHz stereo frame with a 3-byte payload, demuxed and muxed again
 * through the shared library. */
static void check_adts_round_trip(void) {
  /* The last three bytes are the payload and the seven before them are the header. The round trip
     below compares all ten bytes, so any change here must keep the muxer's output identical. */
  static const uint8_t frame[] = {0xFF, 0xF1, 0x50, 0x80, 0x01, 0x5F, 0xFC, 1, 2, 3};
  vantorel_adts_demuxer* demuxer = vantorel_adts_demuxer_create();
  vantorel_packet packet;
  vantorel_stream_info info;
  bool ready = false;
  uint8_t* out = NULL;
  size_t out_size = 0;
  /* The muxer gets the same rate and channel count as the frame carries, because the comparison
     further down expects the muxed bytes to equal the input exactly. */
  vantorel_adts_muxer* muxer = vantorel_adts_muxer_create(44100, 2);

  CHECK_EQ(demuxer != NULL, 1);
  CHECK_EQ(muxer != NULL, 1);
  /* Returning early keeps every later call from receiving a null handle. */
  if (demuxer == NULL || muxer == NULL) return;
  memset(&packet, 0, sizeof packet);
  /* info is filled with 0xAB rather than zeros, so the reserved0 check proves that stream_at
     writes zeros there instead of leaving the caller's bytes. */
  memset(&info, 0xAB, sizeof info);
  CHECK_EQ(vantorel_adts_demuxer_push_bytes(demuxer, frame, sizeof frame), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_adts_demuxer_poll_packet(demuxer, &packet, &ready), VANTOREL_CONTAINER_OK);
  CHECK_EQ(ready, 1);
  CHECK_EQ(packet.size, 3);
  /* Durations are counted in the stream's time base of 1/44100, which the stream-info checks below
     confirm. */
  CHECK_EQ(packet.duration, 1024);
  CHECK_EQ(vantorel_adts_demuxer_stream_count(demuxer), 1);
  CHECK_EQ(vantorel_adts_demuxer_stream_at(demuxer, 0, &info), VANTOREL_CONTAINER_OK);
  CHECK_EQ(info.codec, VANTOREL_CODEC_AAC);
  CHECK_EQ(info.sample_rate, 44100);
  CHECK_EQ(info.channels, 2);
  CHECK_EQ(info.time_base_num, 1);
  CHECK_EQ(info.time_base_den, 44100);
  CHECK_EQ(info.reserved0[0] | info.reserved0[1] | info.reserved0[2] | info.reserved0[3], 0);
  CHECK_EQ(info.codec_private == NULL, 1);

  /* The demuxed packet goes back unchanged, so the muxer must rebuild the header from its own rate
     and channel settings to reproduce the input. */
  CHECK_EQ(vantorel_adts_muxer_push_packet(muxer, &packet), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_adts_muxer_poll_bytes(muxer, &out, &out_size), VANTOREL_CONTAINER_OK);
  CHECK_EQ(out_size, sizeof frame);
  CHECK_EQ(out != NULL && memcmp(out, frame, sizeof frame) == 0, 1);

  vantorel_buffer_free(out, out_size);
  vantorel_packet_free(&packet);
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
  vantorel_adts_muxer_close(muxer);
  vantorel_adts_demuxer_close(demuxer);
}

/* A one-packet fragmented MP4 written through the shared library. */
static void check_fragmented_mp4(void) {
  static const uint8_t asc[] = {0x11, 0x88};
  static const uint8_t payload[] = {0x21, 0x10, 0x04};
  vantorel_muxer* muxer = vantorel_muxer_create();
  vantorel_track_config config;
  vantorel_packet packet;
  uint8_t* out = NULL;
  size_t out_size = 0;

  CHECK_EQ(muxer != NULL, 1);
  if (muxer == NULL) return;
  /* Zeroing first leaves track_id and every field not set below at 0. */
  memset(&config, 0, sizeof config);
  config.codec = VANTOREL_CODEC_AAC;
  config.time_base_num = 1;
  config.time_base_den = 48000;
  config.format.audio.sample_rate = 48000;
  config.format.audio.channels = 1;
  config.codec_config = asc;
  config.codec_config_size = sizeof asc;
  memset(&packet, 0, sizeof packet);
  packet.duration = 1024;
  packet.keyframe = 1;
  /* The cast only drops const because the record's data member is a plain pointer. */
  packet.data = (uint8_t*)payload;
  packet.size = sizeof payload;

  /* The calls run in the order add track, begin, push, flush and then poll. The bytes are
     collected only after flush. */
  CHECK_EQ(vantorel_muxer_add_audio_track(muxer, &config), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_muxer_begin(muxer), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_muxer_push_packet(muxer, &packet), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_muxer_flush(muxer), VANTOREL_CONTAINER_OK);
  CHECK_EQ(vantorel_muxer_poll_bytes(muxer, &out, &out_size), VANTOREL_CONTAINER_OK);
  /* The first four bytes of a box are its size, so the type of the first box starts at offset 4. */
  CHECK_EQ(out_size > 8 && memcmp(out + 4, "ftyp", 4) == 0, 1);
  /* The payload has to be the last three bytes, so the media data is written after all of the
     file's metadata. */
  CHECK_EQ(out_size > 3 && memcmp(out + out_size - 3, payload, 3) == 0, 1);
  vantorel_buffer_free(out, out_size);
  vantorel_muxer_close(muxer);
}

int main(void) {
  /* The version check does not stop the run. The layout checks still execute and add to the same
     failure count. */
  CHECK_EQ(vantorel_container_ffi_abi_version(), 7);
  check_packet_layout();
  check_stream_info_layout();
  check_track_config_layout();
  check_adts_round_trip();
  check_fragmented_mp4();
  /* Any failed check turns into exit status 1, with the count printed on stderr. */
  if (failures != 0) {
    fprintf(stderr, "%d layout or export checks failed\n", failures);
    return 1;
  }
  return 0;
}
