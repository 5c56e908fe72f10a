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
 * 0. A fragment ends before a keyframe of an H.264, HEVC, AV1 or VP9 track
 * (audio tracks are cut by the batch alone), after the fragment batch (30
 * samples unless chosen), or before its box sizes would pass 32 bits; a
 * single sample too large for a fragment gives
 * VANTOREL_CONTAINER_SAMPLE_TOO_LARGE. Every sample lasts until the next
 * decode time of its track, so a finished fragment is written, and handed
 * out by the next poll, once the next packet of its track has been pushed;
 * flush writes the open ones, whose last sample keeps its packet's duration
 * (or the one before it). */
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

/* Reads an MPEG-2 transport stream pushed in chunks of any size from a packet
 * boundary. It follows the first program of the PAT; its streams are the PMT
 * entries with stream_type 0x1B (H.264), 0x24 (HEVC), 0x0F (AAC in ADTS) or
 * 0x03 (MPEG-1 audio, reported as MP3), in PMT order, and follow each new PMT.
 * Entries of other types are left out and their data dropped. A packet is one
 * PES: the payload behind the PES header (ADTS headers and start codes stay),
 * times in 1/90000 s (dts = pts without a DTS), track id = PID, keyframe =
 * the random_access_indicator of its first transport packet. A PES comes out
 * once the next PES of its PID starts; the last one of each PID comes from
 * vantorel_ts_demuxer_finish. Lost sync, a bad PAT or PMT (table_id, CRC,
 * length) or a PES without a start code stops the demuxer for good: packets
 * stop coming, later bytes are ignored, finish still works. */
typedef struct vantorel_ts_demuxer vantorel_ts_demuxer;

/* NULL only if it cannot be built. */
VANTOREL_API vantorel_ts_demuxer* vantorel_ts_demuxer_create(void);
VANTOREL_API vantorel_container_status vantorel_ts_demuxer_push_bytes(
    vantorel_ts_demuxer* demuxer, const uint8_t* data, size_t length);
/* Sets *ready and, when a packet is ready, fills *packet (free it with
 * vantorel_packet_free). When none is ready *packet is left untouched. */
VANTOREL_API vantorel_container_status vantorel_ts_demuxer_poll_packet(
    vantorel_ts_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* The streams of the latest PMT read; 0 for NULL or a poisoned handle. */
VANTOREL_API size_t vantorel_ts_demuxer_stream_count(vantorel_ts_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_ts_demuxer_stream_at(
    vantorel_ts_demuxer* demuxer, size_t index, vantorel_stream_info* info);
/* Hands out every packet left as an array of *count records (NULL and 0
 * when there are none): those not polled yet, then the PES still being
 * assembled, the last of each stream. Release it with
 * vantorel_ts_demuxer_finish_free. The demuxer stays usable: later bytes
 * start new PES packets. */
VANTOREL_API vantorel_container_status vantorel_ts_demuxer_finish(
    vantorel_ts_demuxer* demuxer, vantorel_packet** packets, size_t* count);
/* Releases an array from vantorel_ts_demuxer_finish with every payload in it.
 * Does nothing for NULL or a count of 0. */
VANTOREL_API void vantorel_ts_demuxer_finish_free(vantorel_packet* packets, size_t count);
VANTOREL_API void vantorel_ts_demuxer_close(vantorel_ts_demuxer* demuxer);

/* ---- MPEG-TS muxer ------------------------------------------------------- */

/* Writes an MPEG-2 transport stream of one program: the caller decides when
 * the PAT and PMT are written and hands in one access unit at a time (H.264
 * or HEVC in Annex B form, AAC as ADTS frames, MP3 frames). Each write call
 * hands out exactly the 188-byte packets it produced; nothing is buffered.
 * Every access unit becomes one PES packet (PTS, and DTS when given, in
 * 90 kHz ticks; only their low 33 bits are written). No PCR is written. */
typedef struct vantorel_ts_muxer vantorel_ts_muxer;

/* One stream of the program (8 bytes): its PID and its codec, one of
 * VANTOREL_CODEC_H264, _HEVC, _AAC or _MP3. */
typedef struct vantorel_ts_stream {
  uint16_t pid;
  uint8_t reserved0[2];
  vantorel_codec codec;
} vantorel_ts_stream;

/* The most streams a program may have: its PMT is written in one packet. */
#define VANTOREL_TS_MAX_STREAMS 33

/* NULL for a NULL stream array with a nonzero count, a codec other than the
 * four above, a PMT PID or stream PID outside 0x0010 ... 0x1FFE, a stream PID
 * given twice or equal to the PMT PID, and more than VANTOREL_TS_MAX_STREAMS
 * streams. A NULL array with count 0 gives a program without streams. */
VANTOREL_API vantorel_ts_muxer* vantorel_ts_muxer_create(uint16_t program_number,
                                                         uint16_t pmt_pid,
                                                         const vantorel_ts_stream* streams,
                                                         size_t count);
/* Hands out one PAT packet and one PMT packet (376 bytes); free them with
 * vantorel_buffer_free. */
VANTOREL_API vantorel_container_status vantorel_ts_muxer_write_pat_pmt(vantorel_ts_muxer* muxer,
                                                                       uint8_t** data,
                                                                       size_t* length);
/* Hands out the packets of one PES carrying the payload; dts is written only
 * when has_dts is true; random_access sets the random_access_indicator of the
 * first packet. VANTOREL_CONTAINER_NO_SUCH_TRACK (nothing written) for a PID
 * the muxer was not created with. */
VANTOREL_API vantorel_container_status vantorel_ts_muxer_write_access_unit(
    vantorel_ts_muxer* muxer, uint16_t pid, const uint8_t* data, size_t length, uint64_t pts,
    bool has_dts, uint64_t dts, bool random_access, uint8_t** out_data, size_t* out_length);
VANTOREL_API void vantorel_ts_muxer_close(vantorel_ts_muxer* muxer);

/* ---- Ogg demuxer --------------------------------------------------------- */

/* Reads one Ogg stream (RFC 3533) carrying Opus or Vorbis. The stream appears
 * with its identification header: Opus ("OpusHead": 48000 Hz, time base
 * 1/48000) or Vorbis (time base 1/sample rate); codec_private is that whole
 * header packet, which is not returned itself. Every later packet comes out
 * whole, joined across pages; pages of other logical streams in the same file
 * are left out. The Opus comment header (the packet right after OpusHead, when
 * it begins with "OpusTags") is not returned; the Vorbis comment and setup
 * headers are, since Vorbis decoders need them. pts = dts:
 * Vorbis packets take the granule position of the page they end on and
 * duration 0; Opus packets end at their page's granule position minus the
 * durations (from each packet's TOC) of the packets after them on the page,
 * so pts is the sample position at the end of the packet (pre-skip not
 * subtracted); on a last page (end of stream) whose granule position cuts the
 * stream short, the packets count on from the previous page's granule
 * position, none past the last page's. An Opus page's packets come out once
 * its last packet is read.
 * Every page's CRC is checked; at the first malformed page (or a packet
 * joined across pages beyond 16 MiB) the demuxer stops producing packets for
 * good and stores nothing more that is pushed. */
typedef struct vantorel_ogg_demuxer vantorel_ogg_demuxer;

VANTOREL_API vantorel_ogg_demuxer* vantorel_ogg_demuxer_create(void);
VANTOREL_API vantorel_container_status vantorel_ogg_demuxer_push_bytes(
    vantorel_ogg_demuxer* demuxer, const uint8_t* data, size_t length);
/* Sets *ready and, when a packet is ready, fills *packet (free it with
 * vantorel_packet_free). When none is ready *packet is left untouched. */
VANTOREL_API vantorel_container_status vantorel_ogg_demuxer_poll_packet(
    vantorel_ogg_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* 0 before the identification header, then 1; 0 for NULL or a poisoned
 * handle. */
VANTOREL_API size_t vantorel_ogg_demuxer_stream_count(vantorel_ogg_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_ogg_demuxer_stream_at(
    vantorel_ogg_demuxer* demuxer, size_t index, vantorel_stream_info* info);
VANTOREL_API void vantorel_ogg_demuxer_close(vantorel_ogg_demuxer* demuxer);


/* ---- Ogg muxer ----------------------------------------------------------- */

/* Writes one logical Ogg stream, one packet per page. A packet's pts is
 * written as its page's granule position (its 64 bits taken unsigned) and its
 * discard flag as the end-of-stream flag; the first page carries the
 * beginning-of-stream flag. dts, duration, keyframe and track id are not
 * used. */
typedef struct vantorel_ogg_muxer vantorel_ogg_muxer;

/* Ogg muxer: the payload does not fit in one page (65024 bytes at most). */
#define VANTOREL_CONTAINER_OGG_MUX_ERROR VANTOREL_CONTAINER_FORMAT_ERROR_2

/* A muxer writing `serial` as every page's bitstream serial number. */
VANTOREL_API vantorel_ogg_muxer* vantorel_ogg_muxer_create(uint32_t serial);
/* VANTOREL_CONTAINER_OGG_MUX_ERROR for a payload over 65024 bytes (no page
 * is written). */
VANTOREL_API vantorel_container_status vantorel_ogg_muxer_push_packet(
    vantorel_ogg_muxer* muxer, const vantorel_packet* packet);
/* Hands out every page written since the last call, or (NULL, 0); free it
 * with vantorel_buffer_free. */
VANTOREL_API vantorel_container_status vantorel_ogg_muxer_poll_bytes(
    vantorel_ogg_muxer* muxer, uint8_t** data, size_t* length);
/* Nothing is held back, so flush has no work to do. */
VANTOREL_API vantorel_container_status vantorel_ogg_muxer_flush(vantorel_ogg_muxer* muxer);
VANTOREL_API void vantorel_ogg_muxer_close(vantorel_ogg_muxer* muxer);


/* ---- MP3 demuxer and muxer ----------------------------------------------- */

/* Splits a bare MPEG audio Layer III stream (MPEG-1, MPEG-2 or MPEG-2.5) into
 * packets: each packet is one frame without its 4-byte header and without
 * the 2-byte CRC when the frame has one. ID3v2 tags at the start of the input
 * ("ID3", version bytes below 0xFF, flags, a 28-bit size in four bytes below
 * 0x80, and a 10-byte footer when flag 0x10 is set) are skipped without
 * being stored, one after another, however the bytes are pushed; until a
 * tag's last byte has been pushed no packet comes out. After them the input
 * must go on with a frame header; a header that breaks the tag rules is read
 * as a frame and stops the demuxer.
 * One audio stream appears with the first complete frame (1 channel for
 * single-channel mode, else 2; time base 1/sample rate) and never changes.
 * Every packet lasts 1152 samples (MPEG-1) or 576 (MPEG-2, MPEG-2.5). At the
 * first malformed frame, or a frame of another layer, the demuxer stops
 * producing packets for good and stores nothing more that is pushed;
 * packets are never resynchronised. */
typedef struct vantorel_mp3_demuxer vantorel_mp3_demuxer;

VANTOREL_API vantorel_mp3_demuxer* vantorel_mp3_demuxer_create(void);
VANTOREL_API vantorel_container_status vantorel_mp3_demuxer_push_bytes(
    vantorel_mp3_demuxer* demuxer, const uint8_t* data, size_t length);
/* Sets *ready and, when a packet is ready, fills *packet (free it with
 * vantorel_packet_free). When none is ready *packet is left untouched. */
VANTOREL_API vantorel_container_status vantorel_mp3_demuxer_poll_packet(
    vantorel_mp3_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* 0 before the first frame, then 1; 0 for NULL or a poisoned handle. */
VANTOREL_API size_t vantorel_mp3_demuxer_stream_count(vantorel_mp3_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_mp3_demuxer_stream_at(
    vantorel_mp3_demuxer* demuxer, size_t index, vantorel_stream_info* info);
VANTOREL_API void vantorel_mp3_demuxer_close(vantorel_mp3_demuxer* demuxer);

/* Writes Layer III frames of fixed header values around payloads of exactly
 * the frame length less the 4-byte header. Frames carry no CRC, mode
 * extension 0, copyright 0, original 1 and no emphasis; since demuxed
 * payloads lose their headers, a joint-stereo stream is not rewritten
 * exactly. */
typedef struct vantorel_mp3_muxer vantorel_mp3_muxer;

/* The header values of every frame a muxer writes (16 bytes). */
typedef struct vantorel_mp3_muxer_config {
  uint32_t version; /* 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5; only the low byte is read */
  uint16_t bitrate_kbps;
  uint8_t reserved0[2]; /* ignored */
  uint32_t sample_rate;
  /* 0 stereo, 1 joint stereo, 2 dual channel, 3 single channel; only the low
   * two bits are written. */
  uint32_t channel_mode;
} vantorel_mp3_muxer_config;

/* The payload's length is not the frame length less the header. */
#define VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH VANTOREL_CONTAINER_FORMAT_ERROR_1

/* NULL for a NULL config, a version (low byte) above 2, a bitrate not in the
 * version's Layer III table or a sample rate not among the version's three. */
VANTOREL_API vantorel_mp3_muxer* vantorel_mp3_muxer_create(
    const vantorel_mp3_muxer_config* config);
/* Hands out one whole frame (header with the padding bit as given, then the
 * payload; free it with vantorel_buffer_free).
 * VANTOREL_CONTAINER_MP3_PAYLOAD_LENGTH_MISMATCH, with (NULL, 0) handed out,
 * unless length is the frame length less 4. */
VANTOREL_API vantorel_container_status vantorel_mp3_muxer_write_frame(
    vantorel_mp3_muxer* muxer, const uint8_t* payload, size_t length, bool padding,
    uint8_t** data, size_t* data_length);
VANTOREL_API void vantorel_mp3_muxer_close(vantorel_mp3_muxer* muxer);

/* ---- FLV demuxer and muxer ----------------------------------------------- */

/* Reads an FLV stream carrying H.264 video (track 0) and AAC or MP3 audio
 * (track 1); both streams count milliseconds (time base 1/1000). Video
 * packets hold length-prefixed NAL units, their codec private data is the
 * AVC decoder configuration record; AAC streams carry the
 * AudioSpecificConfig, MP3 streams none. Sequence-header and script tags
 * yield no packet. A stream appears with the first tag of its kind that
 * carries media or configuration and never changes. At a bad signature, a
 * DataOffset above 1 MiB or an unknown tag type the demuxer stops producing
 * packets for good and stores nothing more that is pushed. */
typedef struct vantorel_flv_demuxer vantorel_flv_demuxer;

VANTOREL_API vantorel_flv_demuxer* vantorel_flv_demuxer_create(void);
VANTOREL_API vantorel_container_status vantorel_flv_demuxer_push_bytes(
    vantorel_flv_demuxer* demuxer, const uint8_t* data, size_t length);
/* Sets *ready and, when a packet is ready, fills *packet (free it with
 * vantorel_packet_free). When none is ready *packet is left untouched. */
VANTOREL_API vantorel_container_status vantorel_flv_demuxer_poll_packet(
    vantorel_flv_demuxer* demuxer, vantorel_packet* packet, bool* ready);
/* 0, 1 or 2 streams, in the order they appeared; 0 for NULL or poisoned. */
VANTOREL_API size_t vantorel_flv_demuxer_stream_count(vantorel_flv_demuxer* demuxer);
VANTOREL_API vantorel_container_status vantorel_flv_demuxer_stream_at(
    vantorel_flv_demuxer* demuxer, size_t index, vantorel_stream_info* info);
VANTOREL_API void vantorel_flv_demuxer_close(vantorel_flv_demuxer* demuxer);

/* Writes FLV tags for H.264 (packets with track_id 0) and AAC or MP3
 * (track_id 1). Each call hands its bytes out at once (free them with
 * vantorel_buffer_free); the muxer keeps no output. A track's sequence
 * header goes out with its first packet after the track was (re)added. */
typedef struct vantorel_flv_muxer vantorel_flv_muxer;

/* A tag body of 2^24 bytes or more, or a packet before the file header. */
#define VANTOREL_CONTAINER_FLV_MUX_ERROR VANTOREL_CONTAINER_FORMAT_ERROR_2

/* Never NULL: no tracks, file header not written. */
VANTOREL_API vantorel_flv_muxer* vantorel_flv_muxer_create(void);
/* Only codec (AAC or MP3, else VANTOREL_CONTAINER_UNSUPPORTED_CODEC) and
 * codec_config (the AudioSpecificConfig for AAC) are read. */
VANTOREL_API vantorel_container_status vantorel_flv_muxer_add_audio_track(
    vantorel_flv_muxer* muxer, const vantorel_track_config* config);
/* Only codec (H.264, else VANTOREL_CONTAINER_UNSUPPORTED_CODEC) and
 * codec_config (the AVC decoder configuration record) are read. */
VANTOREL_API vantorel_container_status vantorel_flv_muxer_add_video_track(
    vantorel_flv_muxer* muxer, const vantorel_track_config* config);
/* Hands out the 13-byte file header. */
VANTOREL_API vantorel_container_status vantorel_flv_muxer_write_header(
    vantorel_flv_muxer* muxer, bool has_audio, bool has_video, uint8_t** data,
    size_t* length);
/* Hands out the tags of one packet, timestamped with its dts (0 when the dts
 * is negative or does not fit 32 bits). VANTOREL_CONTAINER_FLV_MUX_ERROR,
 * VANTOREL_CONTAINER_NO_SUCH_TRACK: (NULL, 0) handed out, nothing changed. */
VANTOREL_API vantorel_container_status vantorel_flv_muxer_push_packet(
    vantorel_flv_muxer* muxer, const vantorel_packet* packet, uint8_t** data,
    size_t* length);
VANTOREL_API void vantorel_flv_muxer_close(vantorel_flv_muxer* muxer);

/* ---- WAV muxer and parser ------------------------------------------------ */

/* Collects raw sample bytes from packets and, at finish, hands out one whole
 * RIFF/WAVE file: a 44-byte header ("fmt " chunk of 16 bytes, then "data")
 * followed by the samples as pushed and a zero pad byte when their count is
 * odd. Block align is channels x whole bytes per sample (12-bit samples take
 * 2 bytes); the format is otherwise written as given, unchecked. */
typedef struct vantorel_wav_muxer vantorel_wav_muxer;

/* The sample layout of a WAV muxer (16 bytes). */
typedef struct vantorel_wav_format {
  /* 0 integer PCM, 1 IEEE float; only the low byte is read. */
  uint32_t sample_format;
  uint16_t channels;
  uint8_t reserved0[2]; /* ignored */
  uint32_t sample_rate;
  uint16_t bits_per_sample;
  uint8_t reserved1[2]; /* ignored */
} vantorel_wav_format;

/* WAV parser: not a RIFF/WAVE file, no usable "fmt " chunk (missing, shorter
 * than 16 bytes, a format tag other than 1 and 3 such as
 * WAVE_FORMAT_EXTENSIBLE, or sample rate 0). */
#define VANTOREL_CONTAINER_WAV_FORMAT_ERROR VANTOREL_CONTAINER_FORMAT_ERROR_2

/* An integer PCM muxer; never NULL. */
VANTOREL_API vantorel_wav_muxer* vantorel_wav_muxer_create(uint32_t sample_rate, uint16_t channels,
                                                           uint16_t bits_per_sample);
/* NULL for a NULL format or a sample format (low byte) other than 0 and 1. */
VANTOREL_API vantorel_wav_muxer* vantorel_wav_muxer_create_with_format(
    const vantorel_wav_format* format);
/* Appends the packet's payload (the bytes are copied; nothing else of the
 * packet is used). VANTOREL_CONTAINER_WRONG_STATE after finish. */
VANTOREL_API vantorel_container_status vantorel_wav_muxer_push_packet(
    vantorel_wav_muxer* muxer, const vantorel_packet* packet);
/* Hands out the whole file (free it with vantorel_buffer_free) and ends the
 * muxer: later pushes and finishes give VANTOREL_CONTAINER_WRONG_STATE. */
VANTOREL_API vantorel_container_status vantorel_wav_muxer_finish(vantorel_wav_muxer* muxer,
                                                                 uint8_t** out_data,
                                                                 size_t* out_length);
VANTOREL_API void vantorel_wav_muxer_close(vantorel_wav_muxer* muxer);

/* Parses a whole WAV file: one PCM stream (track 0, time base 1 / sample
 * rate) and one packet holding every sample byte of the last "data" chunk
 * (pts 0, duration in sample frames). Free them with
 * vantorel_stream_info_free and vantorel_packet_free.
 * VANTOREL_CONTAINER_WAV_FORMAT_ERROR leaves both records untouched. */
VANTOREL_API vantorel_container_status vantorel_wav_parse(const uint8_t* data, size_t length,
                                                          vantorel_stream_info* out_info,
                                                          vantorel_packet* out_packet);

#ifdef __cplusplus
}
#endif

#endif /* VANTOREL_CONTAINER_H */
