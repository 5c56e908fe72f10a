/*
 * vantorel container group: demuxers and muxers behind a plain C interface.
 *
 * Every object is driven by the caller: bytes or packets are pushed in and
 * results are polled out until none is ready. Every result that owns memory
 * (packet payloads, codec private bytes, output byte runs) is a fresh
 * allocation owned by the caller until it is passed to the matching free
 * function. A handle is used by one thread at a time; different handles are
 * independent.
 */
#ifndef VANTOREL_CONTAINER_H
#define VANTOREL_CONTAINER_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VANTOREL_API __attribute__((visibility("default")))
#else
#define VANTOREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Status codes of the container group ---------------------------------- */

typedef uint32_t vantorel_container_status;

enum {
  VANTOREL_CONTAINER_OK = 0,
  /* NULL handle or output pointer, NULL data with a nonzero length, an index
   * out of range, a bad content key. */
  VANTOREL_CONTAINER_INVALID_ARGUMENT = 1,
  /* The operation is not allowed in the object's current state. */
  VANTOREL_CONTAINER_WRONG_STATE = 2,
  /* Format errors; which format error maps to which code is per format. */
  VANTOREL_CONTAINER_FORMAT_ERROR_0 = 3,
  VANTOREL_CONTAINER_FORMAT_ERROR_1 = 4,
  VANTOREL_CONTAINER_FORMAT_ERROR_2 = 5,
  /* A fault was trapped inside this call; the handle is now poisoned. */
  VANTOREL_CONTAINER_FAULT = 7,
  /* The handle was poisoned by an earlier fault; only close still works. */
  VANTOREL_CONTAINER_POISONED = 8,
  VANTOREL_CONTAINER_UNSUPPORTED_CODEC = 9,
  VANTOREL_CONTAINER_NO_SUCH_TRACK = 10
};

/* ADTS muxer: the payload does not fit in one frame (8184 bytes at most). */
#define VANTOREL_CONTAINER_ADTS_PAYLOAD_TOO_LARGE VANTOREL_CONTAINER_FORMAT_ERROR_1

/* ---- Codec numbering ------------------------------------------------------ */

/* One numbering for every record. Values outside it are unknown codecs. */
typedef uint32_t vantorel_codec;

enum {
  VANTOREL_CODEC_H264 = 0,
  VANTOREL_CODEC_HEVC = 1,
  VANTOREL_CODEC_AV1 = 2,
  VANTOREL_CODEC_VP9 = 3,
  VANTOREL_CODEC_AAC = 4,
  VANTOREL_CODEC_OPUS = 5,
  VANTOREL_CODEC_MP3 = 6,
  VANTOREL_CODEC_VORBIS = 7,
  /* Two further audio codec kinds of the MP4 layer; no reader produces them. */
  VANTOREL_CODEC_MP4_AUDIO_8 = 8,
  VANTOREL_CODEC_MP4_AUDIO_9 = 9,
  VANTOREL_CODEC_RAW_VIDEO = 10,
  VANTOREL_CODEC_PCM = 11,
  VANTOREL_CODEC_VP8 = 12
};

/* ---- Records -------------------------------------------------------------- */

/* One compressed packet (56 bytes). Demuxer output and muxer input. */
typedef struct vantorel_packet {
  uint32_t track_id;
  uint8_t reserved0[4];
  int64_t pts;
  int64_t dts;
  int64_t duration; /* 0 when the container gives none */
  uint8_t keyframe; /* 0 or 1 */
  uint8_t discard;  /* 0 or 1: the packet must not be presented */
  uint8_t reserved1[6];
  uint8_t* data; /* NULL when size is 0 */
  size_t size;
} vantorel_packet;

/* The description of one stream (64 bytes). */
typedef struct vantorel_stream_info {
  uint32_t track_id;
  vantorel_codec codec;
  uint64_t time_base_num;
  uint32_t time_base_den;
  uint8_t reserved0[4]; /* written as zero */
  uint8_t is_video;     /* 1 video, 0 audio */
  uint8_t reserved1[3];
  uint32_t width;       /* video; 0 for audio */
  uint32_t height;      /* video; 0 for audio */
  uint32_t sample_rate; /* audio; 0 for video */
  uint16_t channels;    /* audio; 0 for video */
  uint8_t reserved2[6];
  uint8_t* codec_private; /* NULL when codec_private_size is 0 */
  size_t codec_private_size;
} vantorel_stream_info;

/* The description of a track to add to a muxer (48 bytes). The add function
 * decides whether bytes 24 to 31 are read as audio or video fields. */
typedef struct vantorel_track_config {
  uint32_t track_id;
  vantorel_codec codec;
  uint64_t time_base_num;
  uint32_t time_base_den;
  uint8_t reserved0[4];
  union {
    struct {
      uint32_t sample_rate;
      uint16_t channels;
      uint8_t reserved[2];
    } audio;
    struct {
      uint32_t width;
      uint32_t height;
    } video;
  } format;
  const uint8_t* codec_config; /* may be NULL only when codec_config_size is 0 */
  size_t codec_config_size;
} vantorel_track_config;

/* ---- Version and release functions ---------------------------------------- */

/* The version of this group's binary interface: 7. */
VANTOREL_API uint32_t vantorel_container_ffi_abi_version(void);

/* Releases the payload of a packet handed out by the library and clears data
 * and size. Accepts NULL and an already released record. */
VANTOREL_API void vantorel_packet_free(vantorel_packet* packet);

/* Releases the codec private bytes of a stream description and clears them. */
VANTOREL_API void vantorel_stream_info_free(vantorel_stream_info* info);

/* Releases a byte run handed out through a (data, size) pair. Does nothing
 * when data is NULL or size is 0. */
VANTOREL_API void vantorel_buffer_free(uint8_t* data, size_t size);

/* ---- Generic demuxer (MP4, with optional Common Encryption key) ----------- */

/* The container group's main reader. The format is chosen at creation; there
 * is no probing. The MP4 variant reads plain, fragmented and Common
 * Encryption ('cenc', AES-128 CTR) protected files pushed in chunks of any
 * size from their first byte. Timestamps are in each track's own time base
 * (1 / media timescale); track ids are the file's track_ID minus 1. */
typedef struct vantorel_demuxer vantorel_demuxer;

enum {
  VANTOREL_DEMUXER_FORMAT_MP4 = 0,
  /* WebM and Matroska. */
  VANTOREL_DEMUXER_FORMAT_WEBM = 1
};

/* An MP4 demuxer; NULL only if it cannot be built. */
VANTOREL_API vantorel_demuxer* vantorel_demuxer_create(void);
/* VANTOREL_DEMUXER_FORMAT_WEBM: a WebM/Matroska demuxer; any other value: an
 * MP4 demuxer. NULL only if it cannot be built. The WebM demuxer reads a
 * stream pushed from its first byte, Segments and Clusters of unknown size
 * included. Streams are the tracks with a VP8, VP9, AV1, Opus, Vorbis or AAC
 * CodecID (others are left out with their packets), video when TrackType is
 * 1, else audio; track ids are the track numbers. Times are in TimecodeScale
 * units: the time base is TimecodeScale / 1000000000 s, pts = dts = the block
 * timestamp, duration = BlockDuration (else 0). Laced frames come out as
 * packets of their own. A malformed element ends the stream silently: queued
 * packets still come out, later bytes are ignored. */
VANTOREL_API vantorel_demuxer* vantorel_demuxer_create_for_format(uint32_t format);
/* Parses as far as the bytes go. Malformed input is not reported here: the
 * demuxer stops producing packets (or, for a box whose size is smaller than
 * its header, the call traps a fault and the handle is poisoned). */
VANTOREL_API vantorel_container_status vantorel_demuxer_push_bytes(
    vantorel_demuxer* demuxer, const uint8_t* data, size_t length);
VANTOREL_API vantorel_container_status vantorel_demuxer_poll_packet(
    vantorel_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* 0 until the movie box is parsed, then one entry per track. */
VANTOREL_API size_t vantorel_demuxer_stream_count(vantorel_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_demuxer_stream_at(
    vantorel_demuxer* demuxer, size_t index, vantorel_stream_info* info);
/* Sets the 16-byte AES-128 content key used for samples processed from now
 * on; the bytes are copied. VANTOREL_CONTAINER_INVALID_ARGUMENT for a NULL
 * key or a length other than 16; VANTOREL_CONTAINER_WRONG_STATE for a demuxer
 * that is not MP4. */
VANTOREL_API vantorel_container_status vantorel_demuxer_set_decryption_key(
    vantorel_demuxer* demuxer, const uint8_t* key, size_t length);
VANTOREL_API vantorel_container_status vantorel_demuxer_clear_decryption_key(
    vantorel_demuxer* demuxer);
VANTOREL_API void vantorel_demuxer_close(vantorel_demuxer* demuxer);

/* ---- Generic muxer (fragmented MP4, WebM) ---------------------------------- */

/* The container group's main writer. The format is chosen at creation: the
 * MP4 variant writes a fragmented MP4 file (ftyp, moov, then one moof+mdat
 * pair per fragment of one track), the WebM variant a live WebM file (see
 * below).
 *
 * Order: create, add every track, begin, then push packets in any
 * interleaving, poll the bytes as often as wished, flush at the end. Before
 * begin only tracks can be added (everything else gives
 * VANTOREL_CONTAINER_WRONG_STATE); after begin no track can be.
 *
 * MP4 tracks: H.264, HEVC, AV1, VP9, AAC and Opus; any other codec is
 * refused with VANTOREL_CONTAINER_UNSUPPORTED_CODEC. The track_ID written is
 * the track id + 1; id 0xFFFFFFFF, a time base with a zero numerator or
 * denominator and a codec configuration over 1 MiB give
 * VANTOREL_CONTAINER_INVALID_ARGUMENT; an id used already gives
 * VANTOREL_CONTAINER_DUPLICATE_TRACK. The timescale written is den/num when num
 * divides den, otherwise den with every timestamp multiplied by num.
 *
 * Codec configuration: a decoder configuration record (avcC, hvcC, av1C or
 * vpcC payload; AudioSpecificConfig; OpusHead or dOps payload) given at add
 * time, or, when none is given, taken from the track's first packet (SPS/PPS,
 * or VPS/SPS/PPS, of an Annex B access unit; the header of an ADTS frame).
 * The file header is written once every track has its configuration or its
 * first packet; fragments finished before that are held back. An AAC track
 * with neither gets an AudioSpecificConfig built from its sample rate and
 * channel count.
 *
 * Samples: H.264 and HEVC packets in Annex B form are converted to 4-byte
 * length prefixes (a track given a configuration record is taken to deliver
 * length-prefixed samples already); ADTS frames lose their headers; other
 * payloads are stored as they are. A track whose first decode time is
 * negative is moved by one constant offset so that its decode times start at
 * 0. A fragment ends before a keyframe (except on AAC tracks), after the
 * fragment batch (30 samples unless chosen), or before its box sizes would
 * pass 32 bits; a single sample too large for a fragment gives
 * VANTOREL_CONTAINER_SAMPLE_TOO_LARGE. */
/*
 * The WebM variant writes an EBML header, a Segment of unknown size, Info
 * (timestamps in milliseconds) and Tracks at begin, then one Cluster after
 * another, each holding up to 32 blocks and written whole when it
 * closes; there are no Cues, SeekHead or Duration, so the output can be
 * streamed as it is made. Polled output always ends at an element boundary:
 * a Cluster's bytes appear once it is closed (by the next Cluster, or by
 * flush). After flush packets may follow.
 *
 * WebM tracks: AV1 (V_AV1), VP9 (V_VP9), VP8 (V_VP8), AAC (A_AAC), Opus
 * (A_OPUS) and Vorbis (A_VORBIS); any other codec gives
 * VANTOREL_CONTAINER_UNSUPPORTED_CODEC. The track id is the TrackNumber: id
 * 0 or an id used already gives VANTOREL_CONTAINER_WEBM_MUX_ERROR; a time
 * base with a zero numerator or denominator or a codec configuration over
 * 16 MiB gives VANTOREL_CONTAINER_INVALID_ARGUMENT. Audio vs video follows
 * the add function, not the codec. The codec configuration is the
 * CodecPrivate as it is (an Opus one given as a dOps payload is written as
 * an OpusHead); an audio track with sample rate or channels 0 takes them
 * from its Opus or AAC configuration.
 *
 * WebM packets: a track id no track has gives VANTOREL_CONTAINER_NO_SUCH_TRACK.
 * The pts, converted from the track's time base to milliseconds (rounded to
 * the nearest, a half away from zero), is the block's time; dts and the
 * discard flag are not written. Blocks are SimpleBlocks, except video
 * packets with a duration: they go into BlockGroups with their duration (a
 * video frame does not state its own; an audio frame does). Keyframes do not
 * start Clusters. Cluster times cannot be negative: a Cluster whose first
 * block is at a negative time is written at 0 and its blocks at their
 * negative offsets from it, so negative times are kept exactly down to
 * -32768 ms; earlier ones are written as -32768 ms. A payload too large for
 * an element gives VANTOREL_CONTAINER_WEBM_MUX_ERROR. */
typedef struct vantorel_muxer vantorel_muxer;

enum {
  VANTOREL_MUXER_FORMAT_MP4 = 0,
  VANTOREL_MUXER_FORMAT_WEBM = 1
};

/* MP4 statuses. */
#define VANTOREL_CONTAINER_DUPLICATE_TRACK VANTOREL_CONTAINER_FORMAT_ERROR_0
#define VANTOREL_CONTAINER_UNKNOWN_TRACK VANTOREL_CONTAINER_FORMAT_ERROR_1
#define VANTOREL_CONTAINER_SAMPLE_TOO_LARGE VANTOREL_CONTAINER_FORMAT_ERROR_2
/* WebM: the WebM writer refused a track number (0 or used already) or a
 * block (too large). */
#define VANTOREL_CONTAINER_WEBM_MUX_ERROR VANTOREL_CONTAINER_FORMAT_ERROR_2

/* An MP4 muxer with a fragment batch of 30; NULL only if it cannot be built. */
VANTOREL_API vantorel_muxer* vantorel_muxer_create(void);
/* VANTOREL_MUXER_FORMAT_WEBM: a WebM muxer. Any other value: an MP4 muxer. */
VANTOREL_API vantorel_muxer* vantorel_muxer_create_for_format(uint32_t format);
/* An MP4 muxer whose fragments hold at most n samples (0 is taken as 1). */
VANTOREL_API vantorel_muxer* vantorel_muxer_create_with_fragment_batch(size_t n);
/* The config's format.audio (sample_rate, channels) or format.video (width,
 * height) fields are read, by function; the configuration bytes are copied. */
VANTOREL_API vantorel_container_status vantorel_muxer_add_audio_track(
    vantorel_muxer* muxer, const vantorel_track_config* config);
VANTOREL_API vantorel_container_status vantorel_muxer_add_video_track(
    vantorel_muxer* muxer, const vantorel_track_config* config);
/* Ends setup. MP4: writes nothing by itself. WebM: writes the file header,
 * handed out by the next poll. */
VANTOREL_API vantorel_container_status vantorel_muxer_begin(vantorel_muxer* muxer);
/* The payload is copied; a track id no track has gives
 * VANTOREL_CONTAINER_UNKNOWN_TRACK (MP4) or VANTOREL_CONTAINER_NO_SUCH_TRACK
 * (WebM). */
VANTOREL_API vantorel_container_status vantorel_muxer_push_packet(
    vantorel_muxer* muxer, const vantorel_packet* packet);
/* Hands out every byte written since the last poll, to be released with
 * vantorel_buffer_free; (NULL, 0) when there is none. */
VANTOREL_API vantorel_container_status vantorel_muxer_poll_bytes(vantorel_muxer* muxer,
                                                                 uint8_t** data,
                                                                 size_t* length);
/* MP4: writes every pending fragment (and the file header, if still held
 * back); packets may follow, their fragments continue the sequence numbers.
 * WebM: writes the open Cluster; packets may follow in new Clusters. */
VANTOREL_API vantorel_container_status vantorel_muxer_flush(vantorel_muxer* muxer);
/* Bytes not polled are lost. */
VANTOREL_API void vantorel_muxer_close(vantorel_muxer* muxer);

/* ---- ADTS demuxer ---------------------------------------------------------- */

/* Splits an ADTS stream (AAC frames behind 7- or 9-byte headers) into raw AAC
 * packets. One audio stream appears with the first complete frame; its time
 * base is 1/sample rate and every packet lasts 1024 samples. At the first
 * malformed frame the demuxer stops producing packets for good; packets are
 * never resynchronised. */
typedef struct vantorel_adts_demuxer vantorel_adts_demuxer;

VANTOREL_API vantorel_adts_demuxer* vantorel_adts_demuxer_create(void);
VANTOREL_API vantorel_container_status vantorel_adts_demuxer_push_bytes(
    vantorel_adts_demuxer* demuxer, const uint8_t* data, size_t length);
/* Sets *ready and, when a packet is ready, fills *packet (free it with
 * vantorel_packet_free). When none is ready *packet is left untouched. */
VANTOREL_API vantorel_container_status vantorel_adts_demuxer_poll_packet(
    vantorel_adts_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* 0 before the first frame, then 1; 0 for NULL or a poisoned handle. */
VANTOREL_API size_t vantorel_adts_demuxer_stream_count(
    vantorel_adts_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_adts_demuxer_stream_at(
    vantorel_adts_demuxer* demuxer, size_t index, vantorel_stream_info* info);
VANTOREL_API void vantorel_adts_demuxer_close(vantorel_adts_demuxer* demuxer);

/* ---- ADTS muxer ------------------------------------------------------------ */

/* Wraps raw AAC-LC frames in 7-byte ADTS headers. Only the payload of a pushed
 * packet is used. */
typedef struct vantorel_adts_muxer vantorel_adts_muxer;

/* NULL when sample_rate is not one of the thirteen ADTS rates. Only the low
 * three bits of channels reach the header. */
VANTOREL_API vantorel_adts_muxer* vantorel_adts_muxer_create(
    uint32_t sample_rate, uint32_t channels);
/* VANTOREL_CONTAINER_ADTS_PAYLOAD_TOO_LARGE for a payload over 8184 bytes. */
VANTOREL_API vantorel_container_status vantorel_adts_muxer_push_packet(
    vantorel_adts_muxer* muxer, const vantorel_packet* packet);
/* Hands out every byte written since the last call, or (NULL, 0); free it
 * with vantorel_buffer_free. */
VANTOREL_API vantorel_container_status vantorel_adts_muxer_poll_bytes(
    vantorel_adts_muxer* muxer, uint8_t** data, size_t* length);
/* Nothing is held back, so flush has no work to do. */
VANTOREL_API vantorel_container_status vantorel_adts_muxer_flush(
    vantorel_adts_muxer* muxer);
VANTOREL_API void vantorel_adts_muxer_close(vantorel_adts_muxer* muxer);

/* ---- MPEG-TS demuxer ----------------------------------------------------- */

/* ---- MPEG-TS muxer ------------------------------------------------------- */

/* ---- Ogg demuxer --------------------------------------------------------- */

/* ---- Ogg muxer ----------------------------------------------------------- */

/* ---- MP3 demuxer and muxer ----------------------------------------------- */

/* ---- FLV demuxer and muxer ----------------------------------------------- */

/* ---- WAV muxer and parser ------------------------------------------------ */

#ifdef __cplusplus
}
#endif

#endif /* VANTOREL_CONTAINER_H */
