/*
 * Writes the header of a fragmented MP4 file into a MallocBuffer: write_ftyp lists the brands, and
 * write_moov writes a movie header, one "trak" per track and an "mvex" that announces fragments.
 * Boxes are nested through BoxWriter, where open returns a position that the matching close takes
 * back, so every open must be closed in reverse order. Each track gets a sample entry chosen by
 * codec: the four visual kinds come from a fixed table, and every other kind goes to the audio
 * sample entry writer. Sample tables stay empty because samples arrive in fragments. Track ids are
 * shifted through mp4_track_key wherever they are written.
 */
#include "container/mp4/header_writer.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "container/mp4/audio_sample_entry.h"
#include "container/mp4/box_writer.h"
#include "container/mp4/mp4_timescale.h"

namespace vantorel {
namespace {

// ---------------------------------------------------------------------------
// Video sample entries

constexpr uint8_t kDefaultAvcC[] = {0x01, 0x42, 0x00, 0x1E, 0xFF, 0xE1,
                                    0x00, 0x00, 0x01, 0x00, 0x00};
constexpr uint8_t kDefaultHvcC[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0x00, 0xF0, 0x00, 0xFC,
                                    0xFC, 0xF8, 0xF8, 0x00, 0x00, 0x03, 0x00};
// Main profile, 8-bit 4:2:0 (both chroma subsampling bits set).
constexpr uint8_t kDefaultAv1C[] = {0x81, 0x00, 0x0C, 0x00};
// Version 1 with its flags, then profile 0, level 1.0, 8-bit 4:2:0, colour
// description unspecified, no initialization data.
constexpr uint8_t kDefaultVpcC[] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x0A,
                                    0x82, 0x02, 0x02, 0x02, 0x00, 0x00};

// How a video kind is written: its sample entry type (also its ftyp brand),
// the box holding its configuration, and the configuration used when the
// track has none.
struct VisualCodec {
  char entry_type[5];
  char config_type[5];
  std::span<const uint8_t> default_config;
};

// Indexed by Mp4CodecKind 0 to 3.
constexpr std::array<VisualCodec, 4> kVisualCodecs = {{
    {"avc1", "avcC", kDefaultAvcC},
    {"hvc1", "hvcC", kDefaultHvcC},
    {"av01", "av1C", kDefaultAv1C},
    {"vp09", "vpcC", kDefaultVpcC},
}};

// Kinds past the table's end get nullptr, and the caller treats them as audio.
const VisualCodec* visual_codec(Mp4CodecKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kVisualCodecs.size() ? &kVisualCodecs[index] : nullptr;
}

// Saturates at 65535, so a width of 70000 is written as 65535 in the 16-bit field.
uint16_t clamp16(uint32_t value) {
  return static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
}

// Writes the visual sample entry with its configuration box nested inside it, so the configuration
// is closed before the entry.
void write_visual_entry(BoxWriter& bw, const VisualCodec& codec, const Mp4TrackInfo& track) {
  ByteWriter& w = bw.bytes();
  const std::size_t entry = bw.open(codec.entry_type);
  w.zeros(6);
  w.be16(1);  // data_reference_index
  w.be16(0);  // pre_defined
  w.be16(0);  // reserved
  w.zeros(12);
  w.be16(clamp16(track.width));
  w.be16(clamp16(track.height));
  w.be32(0x00480000);  // 72 dpi horizontally
  w.be32(0x00480000);  // and vertically
  w.be32(0);
  w.be16(1);       // frame_count
  w.zeros(32);     // compressorname
  w.be16(0x0018);  // depth
  w.be16(0xFFFF);  // pre_defined
  const std::size_t config = bw.open(codec.config_type);
  // An empty configuration from the track falls back to the codec's built-in default, so the
  // configuration box is never empty.
  w.bytes(track.codec_config.empty() ? codec.default_config : track.codec_config.span());
  bw.close(config);
  bw.close(entry);
}

// ---------------------------------------------------------------------------
// The track and movie boxes

uint32_t media_timescale(const Mp4TrackInfo& track) {
  return mp4_timescale(track.time_base_num, track.time_base_den).timescale;
}

void write_sample_entry(BoxWriter& bw, const Mp4TrackInfo& track) {
  // Checked before any byte of the entry is written, so a configuration that is too large stops
  // here rather than producing oversized boxes.
  ensure(track.codec_config.size() <= kMaxMp4CodecConfig, "codec configuration too large");
  if (const VisualCodec* codec = visual_codec(track.codec)) {
    write_visual_entry(bw, *codec, track);
  } else {
    write_audio_sample_entry(bw, track, media_timescale(track));
  }
}

// A sample table box with no entries.
void write_empty_table(BoxWriter& bw, const char (&type)[5]) {
  // A version 0 full box with flags 0 whose only field is an entry_count of 0.
  const std::size_t box = bw.open_full(type, 0, 0);
  bw.bytes().be32(0);  // entry_count
  bw.close(box);
}

// An empty sample table: the samples come in fragments.
void write_stbl(BoxWriter& bw, const Mp4TrackInfo& track) {
  ByteWriter& w = bw.bytes();
  const std::size_t stbl = bw.open("stbl");
  // The stsd is the only table with content: exactly one sample entry, which the fragments'
  // default_sample_description_index of 1 refers to.
  const std::size_t stsd = bw.open_full("stsd", 0, 0);
  w.be32(1);  // entry_count
  write_sample_entry(bw, track);
  bw.close(stsd);
  write_empty_table(bw, "stts");
  write_empty_table(bw, "stsc");
  write_empty_table(bw, "stco");
  // sample_size 0 with sample_count 0 states that there are no samples, rather than a fixed size
  // for them.
  const std::size_t stsz = bw.open_full("stsz", 0, 0);
  w.be32(0);  // sample_size
  w.be32(0);  // sample_count
  bw.close(stsz);
  bw.close(stbl);
}

// Samples are in this file: one "url " entry with the self-contained flag.
void write_dinf(BoxWriter& bw) {
  const std::size_t dinf = bw.open("dinf");
  const std::size_t dref = bw.open_full("dref", 0, 0);
  bw.bytes().be32(1);  // entry_count
  // Opened and closed at once: flags 1 gives a "url " box with no location string.
  bw.close(bw.open_full("url ", 0, 1));
  bw.close(dref);
  bw.close(dinf);
}

void write_media_header(BoxWriter& bw, bool audio) {
  ByteWriter& w = bw.bytes();
  if (audio) {
    const std::size_t smhd = bw.open_full("smhd", 0, 0);
    w.be16(0);  // balance
    w.be16(0);  // reserved
    bw.close(smhd);
  } else {
    // The vmhd is a full box with flags 1, unlike the smhd, whose flags are 0.
    const std::size_t vmhd = bw.open_full("vmhd", 0, 1);
    w.be16(0);   // graphicsmode
    w.zeros(6);  // opcolor
    bw.close(vmhd);
  }
}

constexpr uint32_t kFixedOne = 0x00010000;
constexpr uint16_t kFullVolume = 0x0100;
constexpr uint32_t kMovieTimescale = 1000;
constexpr uint16_t kUndeterminedLanguage = 0x55C4;  // "und"
constexpr uint32_t kTrackEnabledInMovieAndPreview = 0x000007;

void write_mvhd(BoxWriter& bw, std::span<const Mp4TrackInfo> tracks) {
  // Computed in 64 bits so that a key of 0xFFFFFFFF plus 1 does not wrap around. Tracks 0 and 2
  // have keys 1 and 3, so next_track_id is 4. An empty track list gives 1.
  uint64_t largest_key = 0;
  for (const Mp4TrackInfo& track : tracks) {
    largest_key = std::max<uint64_t>(largest_key, mp4_track_key(track.track_id));
  }
  const auto next_track_id = static_cast<uint32_t>(std::min<uint64_t>(largest_key + 1, 0xFFFFFFFF));

  ByteWriter& w = bw.bytes();
  const std::size_t mvhd = bw.open_full("mvhd", 0, 0);
  w.be32(0);  // creation_time
  w.be32(0);  // modification_time
  w.be32(kMovieTimescale);
  w.be32(0);          // duration
  w.be32(kFixedOne);  // rate
  w.be16(kFullVolume);
  w.zeros(10);
  // The matrix follows the rate, the volume and 10 reserved bytes.
  write_unity_matrix(w);
  w.zeros(24);  // pre_defined
  w.be32(next_track_id);
  bw.close(mvhd);
}

void write_tkhd(BoxWriter& bw, const Mp4TrackInfo& track, bool audio) {
  ByteWriter& w = bw.bytes();
  const std::size_t tkhd = bw.open_full("tkhd", 0, kTrackEnabledInMovieAndPreview);
  w.be32(0);  // creation_time
  w.be32(0);  // modification_time
  w.be32(mp4_track_key(track.track_id));
  w.be32(0);  // reserved
  w.be32(0);  // duration
  w.zeros(8);
  w.be16(0);  // layer
  w.be16(0);  // alternate_group
  // Only audio tracks get full volume. Video gets 0.
  w.be16(audio ? kFullVolume : 0);
  w.be16(0);  // reserved
  write_unity_matrix(w);
  // Width and height are 16.16 fixed point, so a width of 1920 is written as 0x07800000. Audio
  // tracks write 0 for both.
  w.be32(audio ? 0 : (track.width & 0xFFFF) << 16);
  w.be32(audio ? 0 : (track.height & 0xFFFF) << 16);
  bw.close(tkhd);
}

void write_mdhd(BoxWriter& bw, const Mp4TrackInfo& track) {
  ByteWriter& w = bw.bytes();
  const std::size_t mdhd = bw.open_full("mdhd", 0, 0);
  w.be32(0);  // creation_time
  w.be32(0);  // modification_time
  // The same timescale is passed to the audio sample entry in write_sample_entry, so the two
  // always agree.
  w.be32(media_timescale(track));
  w.be32(0);  // duration
  w.be16(kUndeterminedLanguage);
  w.be16(0);  // pre_defined
  bw.close(mdhd);
}

void write_hdlr(BoxWriter& bw, bool audio) {
  ByteWriter& w = bw.bytes();
  const std::size_t hdlr = bw.open_full("hdlr", 0, 0);
  w.be32(0);  // pre_defined
  bw.fourcc(audio ? "soun" : "vide");
  w.zeros(12);
  const std::string_view name = audio ? "SoundHandler" : "VideoHandler";
  // The handler name is written as its characters and then a terminating zero byte.
  w.bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  w.u8(0);
  bw.close(hdlr);
}

void write_trak(MallocBuffer& out, const Mp4TrackInfo& track) {
  const bool audio = is_audio_kind(track.codec);
  // write_minf writes into the same buffer through its own BoxWriter, between the open and the
  // close of "minf" here.
  BoxWriter bw(out);
  const std::size_t trak = bw.open("trak");
  write_tkhd(bw, track, audio);
  const std::size_t mdia = bw.open("mdia");
  write_mdhd(bw, track);
  write_hdlr(bw, audio);
  const std::size_t minf = bw.open("minf");
  write_minf(audio, track, out);
  bw.close(minf);
  bw.close(mdia);
  bw.close(trak);
}

void write_mvex(BoxWriter& bw, std::span<const Mp4TrackInfo> tracks) {
  ByteWriter& w = bw.bytes();
  const std::size_t mvex = bw.open("mvex");
  for (const Mp4TrackInfo& track : tracks) {
    // Every default is 0, so each fragment's run must give every sample's duration, size and flags
    // itself.
    const std::size_t trex = bw.open_full("trex", 0, 0);
    w.be32(mp4_track_key(track.track_id));
    w.be32(1);  // default_sample_description_index
    w.be32(0);  // default_sample_duration
    w.be32(0);  // default_sample_size
    w.be32(0);  // default_sample_flags
    bw.close(trex);
  }
  bw.close(mvex);
}

}  // namespace

void write_unity_matrix(ByteWriter& w) {
  // Identity transform, with 1.0 as 16.16 fixed point in the first two diagonal slots and as 2.30
  // fixed point (0x40000000) in the last one.
  constexpr std::array<uint32_t, 9> kUnity = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
  for (uint32_t v : kUnity) w.be32(v);
}

void write_ftyp(MallocBuffer& out, std::span<const Mp4TrackInfo> tracks) {
  BoxWriter bw(out);
  const std::size_t ftyp = bw.open("ftyp");
  bw.fourcc("isom");
  bw.bytes().be32(0x00000200);  // minor_version
  bw.fourcc("isom");
  bw.fourcc("iso2");
  // Only the first video track's entry type becomes a brand. A file with no video track lists only
  // the four fixed brands.
  const auto video = std::find_if(tracks.begin(), tracks.end(), [](const Mp4TrackInfo& t) {
    return visual_codec(t.codec) != nullptr;
  });
  if (video != tracks.end()) bw.fourcc(visual_codec(video->codec)->entry_type);
  bw.fourcc("mp41");
  bw.close(ftyp);
}

void write_moov(MallocBuffer& out, std::span<const Mp4TrackInfo> tracks) {
  BoxWriter bw(out);
  // The order inside moov is mvhd, then the traks in track order, then mvex, which repeats the
  // same track keys.
  const std::size_t moov = bw.open("moov");
  write_mvhd(bw, tracks);
  for (const Mp4TrackInfo& track : tracks) write_trak(out, track);
  write_mvex(bw, tracks);
  bw.close(moov);
}

void write_minf(bool audio, const Mp4TrackInfo& track, MallocBuffer& out) {
  BoxWriter bw(out);
  write_media_header(bw, audio);
  write_dinf(bw);
  write_stbl(bw, track);
}

}  // namespace vantorel
