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
 *     vantorel_auto_video_encode_config_new, vantorel_auto_encoder_open
 *   encode sessions: vantorel_encode_session_open, _write_frame,
 *     _write_frame_from_camera_capture, _write_frame_from_desktop_capture,
 *     _set_bitrate, _finish, _close */

/* Releases an encoder handle: NULL is ignored. The same function as
 * vantorel_audio_encode_session_close (both handles hold one encoder
 * object). */
VANTOREL_API void vantorel_auto_encoder_close(vantorel_auto_encoder* encoder);

/* ---- Frame records -------------------------------------------------------- */

/* Decoded pictures and PCM use the device group's frame records. */
typedef vantorel_camera_frame vantorel_decoded_video_frame;
typedef vantorel_audio_frame vantorel_decoded_audio_frame;

/* The device group's frame free function under the pipeline's names. */
VANTOREL_API void vantorel_decoded_video_frame_free(vantorel_decoded_video_frame* frame);
VANTOREL_API void vantorel_decoded_audio_frame_free(vantorel_decoded_audio_frame* frame);


/* ---- Opus encoder ----------------------------------------------------------- */

/* The configuration of an audio encoder (40 bytes). */
typedef struct vantorel_audio_encode_config {
  /* VANTOREL_CODEC_OPUS; VANTOREL_CODEC_AAC is described but cannot be
   * opened (VANTOREL_PIPELINE_NOT_AVAILABLE). */
  vantorel_codec codec;
  uint32_t sample_rate; /* samples per second: 8000, 12000, 16000, 24000 or 48000 */
  uint16_t channels;    /* 1 or 2 */
  uint8_t reserved0[2];
  vantorel_sample_format sample_format; /* VANTOREL_SAMPLE_FORMAT_F32 */
  /* The frame duration in seconds, frame_duration_num / frame_duration_den:
   * 2.5, 5, 10, 20, 40, 60, 80, 100 or 120 ms. */
  uint64_t frame_duration_num;
  uint32_t frame_duration_den;
  uint32_t reserved1;
  uint32_t bitrate; /* bits per second; 0 keeps the codec's default */
  uint32_t reserved2;
} vantorel_audio_encode_config;

/* An Opus configuration: sample_format F32, bitrate 0, the values given. */
VANTOREL_API vantorel_audio_encode_config vantorel_audio_encode_config_opus(
    uint32_t sample_rate, uint16_t channels, uint64_t frame_duration_num,
    uint32_t frame_duration_den);
/* An AAC configuration (2 channels); opening it answers
 * VANTOREL_PIPELINE_NOT_AVAILABLE, as no AAC encoder exists. */
VANTOREL_API vantorel_audio_encode_config vantorel_audio_encode_config_aac(
    uint32_t sample_rate, uint64_t frame_duration_num, uint32_t frame_duration_den);

/* Opens an encoder. VANTOREL_PIPELINE_UNSUPPORTED for a codec other than
 * Opus and AAC or a sample format other than F32;
 * VANTOREL_PIPELINE_INVALID_INPUT for a zero rate or channel count or a
 * frame duration Opus does not code; VANTOREL_PIPELINE_NOT_AVAILABLE for
 * AAC; VANTOREL_PIPELINE_ENCODER_FAILURE when the Opus library refuses the
 * rate, channel count or bitrate. A bitrate above 2^31 - 1 is sent as
 * 2^31 - 1. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_encoder_open(
    const vantorel_audio_encode_config* config, vantorel_audio_encode_session** out);

/* Encodes one frame: exactly channels x frame samples x 4 bytes of
 * interleaved float samples at the configured rate and channel count, else
 * VANTOREL_PIPELINE_INVALID_INPUT (a sample format other than F32 gives
 * VANTOREL_PIPELINE_UNSUPPORTED). Each accepted frame queues one packet
 * carrying the frame's pts (as pts and dts) and duration unchanged.
 * VANTOREL_PIPELINE_ENCODER_CLOSED after flush. The bytes are copied. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_encode_session_push_pcm(
    vantorel_audio_encode_session* session, const vantorel_audio_frame* frame);
/* Clears the record (all but its reserved bytes) and *has_packet, then
 * hands out the oldest packet, if any (free it with
 * vantorel_pipeline_ffi_packet_free). */
VANTOREL_API vantorel_pipeline_status vantorel_audio_encode_session_poll_packet(
    vantorel_audio_encode_session* session, vantorel_pipeline_ffi_packet* packet,
    bool* has_packet);
/* Codec 5, the time base (the frame duration), the rate and channel count;
 * Opus has no codec private bytes (NULL, 0). Free the record with
 * vantorel_pipeline_ffi_stream_info_free. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_encode_session_stream_info(
    vantorel_audio_encode_session* session, vantorel_pipeline_ffi_stream_info* info);
/* Ends the input: later pushes answer VANTOREL_PIPELINE_ENCODER_CLOSED;
 * queued packets still poll out. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_encode_session_flush(
    vantorel_audio_encode_session* session);
/* The same function as vantorel_auto_encoder_close. */
VANTOREL_API void vantorel_audio_encode_session_close(vantorel_audio_encode_session* session);

/* ---- Opus decoder ----------------------------------------------------------- */

/* The configuration of an audio decoder (32 bytes). */
typedef struct vantorel_audio_decode_config {
  vantorel_codec codec; /* VANTOREL_CODEC_OPUS */
  uint32_t sample_rate; /* output rate: 8000, 12000, 16000, 24000 or 48000 */
  uint16_t channels;    /* output channels: 1 or 2 */
  uint8_t reserved0[6];
  /* The longest frame accepted, in seconds: num / den, a whole number of
   * samples, at most 120 ms. */
  uint64_t frame_duration_num;
  uint32_t frame_duration_den;
  uint32_t reserved1;
} vantorel_audio_decode_config;

VANTOREL_API vantorel_audio_decode_config vantorel_audio_decode_config_opus(
    uint32_t sample_rate, uint16_t channels, uint64_t frame_duration_num,
    uint32_t frame_duration_den);

/* Opens a decoder. VANTOREL_PIPELINE_UNSUPPORTED for a codec other than
 * Opus; VANTOREL_PIPELINE_INVALID_INPUT for a zero rate or channel count or
 * an invalid frame duration; VANTOREL_PIPELINE_DECODER_FAILURE when the
 * Opus library refuses the rate or channel count. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_decode_session_open(
    const vantorel_audio_decode_config* config, vantorel_audio_decode_session** out);
/* Decodes one packet (NULL data with size 0 is a lost packet, concealed as
 * one frame of the configured duration) and queues its samples with the
 * packet's pts and duration (not the decoded sample count). The pre-skip of
 * a stream is not trimmed and the discard flag is not looked at.
 * VANTOREL_PIPELINE_DECODER_FAILURE for a packet the library refuses
 * (corrupt, or longer than the configured frame): nothing is queued and the
 * decoder stays usable. VANTOREL_PIPELINE_DECODER_CLOSED after flush. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_decode_session_push_packet(
    vantorel_audio_decode_session* session, const vantorel_packet* packet);
/* Hands out the oldest decoded block, if any (free it with
 * vantorel_decoded_audio_frame_free); when none is ready the record is left
 * as it was. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_decode_session_poll_frame(
    vantorel_audio_decode_session* session, vantorel_decoded_audio_frame* frame, bool* has_frame);
/* Ends the input: later pushes answer VANTOREL_PIPELINE_DECODER_CLOSED;
 * queued frames still poll out. */
VANTOREL_API vantorel_pipeline_status vantorel_audio_decode_session_flush(
    vantorel_audio_decode_session* session);
VANTOREL_API void vantorel_audio_decode_session_close(vantorel_audio_decode_session* session);

/* ---- VA-API video decoder ---------------------------------------------------- */

/* The configuration of a video decode session (56 bytes). */
typedef struct vantorel_auto_video_decode_config {
  /* VANTOREL_CODEC_H264 (0); HEVC (1), AV1 (2) and VP9 (3) are described but
   * answer VANTOREL_PIPELINE_UNSUPPORTED until their decoders arrive. Only
   * the low byte is looked at. */
  vantorel_codec codec;
  /* The largest coded picture accepted, when both are nonzero (H.264 rounds
   * each up to a multiple of 16); 0 in either: no limit of the caller's
   * (the library's own cap still applies). */
  uint32_t width;
  uint32_t height;
  uint32_t reserved0;
  uint64_t time_base_num;
  uint32_t time_base_den; /* 0 is refused */
  uint32_t reserved1;
  uint32_t option_flag; /* must be 0 (low byte looked at) */
  uint32_t reserved2;
  /* The codec configuration: for H.264 an Annex B byte stream holding SPS
   * and PPS units (not an avcC record). May be NULL when the size is 0; the
   * stream then carries its parameter sets in band. */
  const uint8_t* codec_config;
  size_t codec_config_size;
} vantorel_auto_video_decode_config;

/* Fills a configuration with the values given and option_flag 0. Checks
 * nothing and copies nothing: the record points at the caller's bytes. */
VANTOREL_API vantorel_auto_video_decode_config vantorel_auto_video_decode_config_new(
    vantorel_codec codec, uint32_t width, uint32_t height, uint64_t time_base_num,
    uint32_t time_base_den, const uint8_t* codec_config, size_t codec_config_size);

/* Opens a decode session on the first DRM render node whose VA-API driver
 * initialises. VANTOREL_PIPELINE_UNSUPPORTED for a codec other than H.264,
 * a nonzero option_flag, or no usable VA-API display;
 * VANTOREL_PIPELINE_INVALID_INPUT for time_base_den 0. The configuration
 * bytes are copied. */
VANTOREL_API vantorel_pipeline_status vantorel_decode_session_open(
    const vantorel_auto_video_decode_config* config, vantorel_decode_session** out);
/* Decodes one packet: an Annex B byte stream (start codes, not the length
 * prefixes of MP4 or FLV) holding parameter sets and slices. Every decoded
 * picture is queued with the packet's pts and duration, in decode order.
 * A packet with the discard flag set decodes nothing. The bytes are not
 * kept after the call. VANTOREL_PIPELINE_UNSUPPORTED for a stream outside
 * the decoder's subset; VANTOREL_PIPELINE_INVALID_INPUT for a malformed
 * stream, a packet that would make more than 4 pictures (the fifth slice
 * is refused), or when 16 pictures are waiting to be polled (nothing is
 * decoded until the caller polls); VANTOREL_PIPELINE_DECODER_FAILURE when
 * the VA-API driver fails; VANTOREL_PIPELINE_DECODER_CLOSED after flush.
 * Pictures decoded before an error stay queued, and the session stays
 * usable. */
VANTOREL_API vantorel_pipeline_status vantorel_decode_session_push_packet(
    vantorel_decode_session* session, const vantorel_packet* packet);
/* Hands out the oldest decoded picture, if any: packed NV12 (width x height
 * luma bytes, then height/2 rows of width interleaved U,V bytes) at the
 * stream's cropped size. Free it with vantorel_decoded_video_frame_free.
 * When none is ready the record is left as it was. */
VANTOREL_API vantorel_pipeline_status vantorel_decode_session_poll_frame(
    vantorel_decode_session* session, vantorel_decoded_video_frame* frame, bool* has_frame);
/* Ends the input: later pushes answer VANTOREL_PIPELINE_DECODER_CLOSED;
 * queued pictures still poll out. A second flush answers 0. */
VANTOREL_API vantorel_pipeline_status vantorel_decode_session_flush(
    vantorel_decode_session* session);
/* Releases the session and every VA-API object it holds. NULL is ignored. */
VANTOREL_API void vantorel_decode_session_close(vantorel_decode_session* session);

#ifdef __cplusplus
}
#endif

#endif
