/*
 * vantorel pipeline group: VA-API video decode and encode sessions, Opus
 * encode and decode sessions, and encode sessions that record pictures into
 * fragmented MP4, behind a plain C interface.
 *
 * Every result that owns memory is a fresh allocation owned by the caller
 * until it is passed to the matching free function. A handle is used by one
 * thread at a time; different handles are independent.
 */
#ifndef VANTOREL_PIPELINE_H
#define VANTOREL_PIPELINE_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include <vantorel/container.h>
#include <vantorel/device.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Version ---------------------------------------------------------------- */

/* The version of this group's interface: 6 for the one this header
 * describes. */
VANTOREL_API uint32_t vantorel_pipeline_ffi_abi_version(void);

/* ---- Status codes of the pipeline group ----------------------------------- */

/* The numbering differs from the container and device groups: here 3 is
 * "not available", 4 "unsupported" and 12 a trapped fault. */
typedef uint32_t vantorel_pipeline_status;

enum {
  /* Also the answer of a poll when nothing is ready. */
  VANTOREL_PIPELINE_OK = 0,
  /* NULL handle, record or output pointer; NULL data with a nonzero length. */
  VANTOREL_PIPELINE_INVALID_ARGUMENT = 1,
  /* The handle was poisoned by an earlier fault; only close still works. */
  VANTOREL_PIPELINE_POISONED = 2,
  VANTOREL_PIPELINE_NOT_AVAILABLE = 3,
  VANTOREL_PIPELINE_UNSUPPORTED = 4,
  VANTOREL_PIPELINE_INVALID_INPUT = 5,
  VANTOREL_PIPELINE_ENCODER_FAILURE = 6,
  /* The encoder, or the capture feeding it, was flushed or closed. */
  VANTOREL_PIPELINE_ENCODER_CLOSED = 7,
  /* The MP4 muxer of an encode session refused a track or packet: a
   * duplicate track, an unknown track, a sample it cannot describe. A codec
   * it has no sample entry for gives VANTOREL_PIPELINE_UNSUPPORTED and an
   * invalid track description VANTOREL_PIPELINE_INVALID_INPUT. */
  VANTOREL_PIPELINE_MUXER_ERROR_0 = 8,
  VANTOREL_PIPELINE_MUXER_ERROR_1 = 9,
  VANTOREL_PIPELINE_MUXER_ERROR_2 = 10,
  VANTOREL_PIPELINE_OTHER_ERROR = 11,
  /* A fault was trapped inside this call; a handle with a poisoned mark is
   * now poisoned (encoders have no mark and stay usable). */
  VANTOREL_PIPELINE_FAULT = 12,
  VANTOREL_PIPELINE_DECODER_FAILURE = 13,
  VANTOREL_PIPELINE_DECODER_CLOSED = 14
};

/* ---- Records ---------------------------------------------------------------- */

/* One encoded audio packet (48 bytes). Release with
 * vantorel_pipeline_ffi_packet_free. */
typedef struct vantorel_pipeline_ffi_packet {
  int64_t pts;
  int64_t dts;
  int64_t duration;
  uint8_t keyframe; /* 1 when the packet decodes on its own */
  uint8_t discard;  /* 0 or 1 */
  uint8_t reserved0[6];
  uint8_t* data; /* NULL when size is 0 */
  size_t size;
} vantorel_pipeline_ffi_packet;

/* The description of an audio encoder's output (48 bytes). Release with
 * vantorel_pipeline_ffi_stream_info_free. */
typedef struct vantorel_pipeline_ffi_stream_info {
  vantorel_codec codec;
  vantorel_codec pcm_codec; /* VANTOREL_CODEC_PCM (11) in every filled record */
  uint64_t time_base_num;
  uint32_t time_base_den;
  uint32_t reserved0; /* written as 0 */
  uint32_t sample_rate;
  uint16_t channels;
  uint8_t reserved1[2];
  uint8_t* codec_private; /* NULL when codec_private_size is 0 */
  size_t codec_private_size;
} vantorel_pipeline_ffi_stream_info;

/* ---- Release functions ------------------------------------------------------ */

/* Release the bytes a record points to and set the pointer to NULL and the
 * length to 0. One function under two names: both records keep their
 * pointer at offset 32 and its length at 40. NULL is ignored; a record whose
 * pointer is NULL or whose length is 0 releases nothing (its fields are
 * still cleared); a second call on the same record does nothing. */
VANTOREL_API void vantorel_pipeline_ffi_packet_free(vantorel_pipeline_ffi_packet* packet);
VANTOREL_API void vantorel_pipeline_ffi_stream_info_free(vantorel_pipeline_ffi_stream_info* info);

/* Release a byte run the group handed out (the file of an encode session).
 * Nothing happens when data is NULL or size is 0. The same function as
 * vantorel_buffer_free; either name releases runs of either group. */
VANTOREL_API void vantorel_pipeline_ffi_buffer_free(uint8_t* data, size_t size);

/* ---- Handles ------------------------------------------------------------------ */

/* Each handle is owned by the caller from its open call until its close
 * call. A handle is used by one thread at a time. Encoder handles carry no
 * poisoned mark: after a trapped fault the call answers
 * VANTOREL_PIPELINE_FAULT and the handle stays usable. The others answer
 * VANTOREL_PIPELINE_POISONED to every later call but close. */
typedef struct vantorel_auto_encoder vantorel_auto_encoder;
typedef struct vantorel_audio_encode_session vantorel_audio_encode_session;
typedef struct vantorel_audio_decode_session vantorel_audio_decode_session;
typedef struct vantorel_decode_session vantorel_decode_session;
typedef struct vantorel_encode_session vantorel_encode_session;

/* Not yet available (the library does not export them yet; they arrive
 * with the objects behind these handles):
 *   VA-API video encoders: vantorel_auto_video_encode_config_h264,
 *     vantorel_auto_video_encode_config_new, vantorel_auto_encoder_open,
 *     vantorel_auto_encoder_close
 *   encode sessions: vantorel_encode_session_open, _write_frame,
 *     _write_frame_from_camera_capture, _write_frame_from_desktop_capture,
 *     _set_bitrate, _finish, _close
 *   Opus encoders: vantorel_audio_encode_config_aac,
 *     vantorel_audio_encode_config_opus, vantorel_audio_encoder_open,
 *     vantorel_audio_encode_session_push_pcm, _poll_packet, _stream_info,
 *     _flush, _close
 *   Opus decoders: vantorel_audio_decode_config_opus,
 *     vantorel_audio_decode_session_open, _push_packet, _poll_frame, _flush,
 *     _close
 *   VA-API video decode sessions: vantorel_auto_video_decode_config_new,
 *     vantorel_decode_session_open, _push_packet, _poll_frame, _flush,
 *     _close */

/* ---- Frame records -------------------------------------------------------- */

/* Decoded pictures and PCM use the device group's frame records. */
typedef vantorel_camera_frame vantorel_decoded_video_frame;
typedef vantorel_audio_frame vantorel_decoded_audio_frame;

/* The device group's frame free function under the pipeline's names. */
VANTOREL_API void vantorel_decoded_video_frame_free(vantorel_decoded_video_frame* frame);
VANTOREL_API void vantorel_decoded_audio_frame_free(vantorel_decoded_audio_frame* frame);

#ifdef __cplusplus
}
#endif

#endif
