#include "isobmff/header_writer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/aac_sampling.h"
#include "common/bit_reader.h"
#include "common/byte_reader.h"
#include "isobmff/box_writer.h"
#include "isobmff/mp4_timescale.h"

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

const VisualCodec* visual_codec(Mp4CodecKind kind) {
  const auto index = static_cast<std::size_t>(kind);
  return index < kVisualCodecs.size() ? &kVisualCodecs[index] : nullptr;
}

uint16_t clamp16(uint32_t value) {
  return static_cast<uint16_t>(std::min<uint32_t>(value, 0xFFFF));
}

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
  w.bytes(track.codec_config.empty() ? codec.default_config : track.codec_config.span());
  bw.close(config);
  bw.close(entry);
}

// ---------------------------------------------------------------------------
// Audio sample entries

constexpr uint16_t kFallbackChannels = 2;

// The 28 bytes every audio sample entry starts with. A rate that does not
// fit the 16 integer bits of the 16.16 field is written as 0.
void write_audio_entry_fields(ByteWriter& w, uint16_t channels, uint32_t sample_rate) {
  w.zeros(6);
  w.be16(1);  // data_reference_index
  w.zeros(8);
  w.be16(channels);
  w.be16(16);  // samplesize
  w.be16(0);   // pre_defined
  w.be16(0);   // reserved
  w.be32(sample_rate > 0xFFFF ? 0 : sample_rate << 16);
}

constexpr uint32_t kAacExplicitRateIndex = 15;

// What the head of an AudioSpecificConfig says; each field is absent when
// the config does not state it.
struct AacStreamFormat {
  std::optional<uint32_t> sample_rate;
  std::optional<uint16_t> channels;
};

// Object type (5 bits, escape 31 adds 6 more), sampling frequency index (4
// bits, escape 15 gives a 24-bit rate) and channel configuration (4 bits).
// A truncated config states nothing.
AacStreamFormat parse_aac_stream_format(std::span<const uint8_t> config) {
  BitReader r(config);
  if (r.read_bits(5) == 31) r.skip_bits(6);
  const uint32_t index = r.read_bits(4);
  const uint32_t explicit_rate = index == kAacExplicitRateIndex ? r.read_bits(24) : 0;
  const uint32_t channel_config = r.read_bits(4);
  if (r.overrun()) return {};
  AacStreamFormat out;
  out.sample_rate = index == kAacExplicitRateIndex ? std::optional(explicit_rate)
                                                   : aac_sample_rate(uint8_t(index));
  if (channel_config >= 1 && channel_config <= 6) out.channels = uint16_t(channel_config);
  if (channel_config == 7) out.channels = 8;
  return out;
}

constexpr uint32_t kDefaultAacRate = 44100;
constexpr uint32_t kAacLowComplexity = 2;

// An AAC-LC AudioSpecificConfig for a track that brought none. Rate 0 means
// 44100 and 0 channels mean stereo; a rate with no sampling index is written
// explicitly (held at the 24-bit maximum), and a channel count with no
// channel configuration is written as configuration 0 (8 channels as 7).
MallocBuffer default_audio_specific_config(uint32_t sample_rate, uint16_t channels) {
  const uint32_t rate = sample_rate == 0 ? kDefaultAacRate : sample_rate;
  const uint16_t count = channels == 0 ? kFallbackChannels : channels;
  uint64_t bits = kAacLowComplexity;
  unsigned length = 5;
  const auto put = [&](uint64_t value, unsigned width) {
    bits = bits << width | value;
    length += width;
  };
  if (const auto index = aac_sampling_index(rate)) {
    put(*index, 4);
  } else {
    put(kAacExplicitRateIndex, 4);
    put(std::min<uint32_t>(rate, 0xFFFFFF), 24);
  }
  put(count <= 7 ? count : count == 8 ? 7 : 0, 4);
  // GASpecificConfig: 1024-sample frames, no core coder, no extension.
  put(0, 3);

  MallocBuffer out;
  ByteWriter w(out);
  for (unsigned shift = length; shift >= 8; shift -= 8) w.u8(uint8_t(bits >> (shift - 8)));
  return out;
}

// ISO/IEC 14496-1 descriptor sizes: 7 bits per byte, the top bit set on all
// but the last byte, one to four bytes.
constexpr uint32_t kMaxDescriptorSize = (uint32_t{1} << 28) - 1;

uint32_t descriptor_size_length(uint32_t size) {
  uint32_t length = 1;
  while (length < 4 && size >> (7 * length) != 0) ++length;
  return length;
}

// Bytes a descriptor with a body of `body` bytes takes, tag and size included.
uint32_t descriptor_total(uint32_t body) { return 1 + descriptor_size_length(body) + body; }

void write_descriptor_header(ByteWriter& w, uint8_t tag, uint32_t size) {
  ensure(size <= kMaxDescriptorSize, "descriptor larger than its 28-bit size");
  w.u8(tag);
  for (uint32_t i = descriptor_size_length(size); i-- > 0;) {
    w.u8(static_cast<uint8_t>(((size >> (7 * i)) & 0x7F) | (i != 0 ? 0x80 : 0)));
  }
}

constexpr uint8_t kEsDescriptorTag = 0x03;
constexpr uint8_t kDecoderConfigTag = 0x04;
constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
constexpr uint8_t kSlConfigTag = 0x06;
constexpr uint8_t kObjectTypeMpeg4Audio = 0x40;
constexpr uint8_t kAudioStreamType = 0x15;  // audio stream type 5 << 2, upstream 0, reserved 1
constexpr uint32_t kNominalBitrate = 0x0001F400;
// DecoderConfigDescriptor fields before its DecoderSpecificInfo.
constexpr uint32_t kDecoderConfigFixed = 13;
// ES_ID and the flags byte.
constexpr uint32_t kEsDescriptorFixed = 3;
// The SLConfigDescriptor: tag, size 1, predefined 2 (MP4 files).
constexpr uint32_t kSlConfigTotal = 3;

void write_esds(BoxWriter& bw, uint32_t track_key, std::span<const uint8_t> config) {
  ByteWriter& w = bw.bytes();
  const auto info_size = static_cast<uint32_t>(config.size());
  const uint32_t decoder_config_size = kDecoderConfigFixed + descriptor_total(info_size);
  const uint32_t es_size =
      kEsDescriptorFixed + descriptor_total(decoder_config_size) + kSlConfigTotal;

  const std::size_t esds = bw.open_full("esds", 0, 0);
  write_descriptor_header(w, kEsDescriptorTag, es_size);
  w.be16(uint16_t(track_key));  // ES_ID
  w.u8(0);                      // no dependency, URL or OCR stream
  write_descriptor_header(w, kDecoderConfigTag, decoder_config_size);
  w.u8(kObjectTypeMpeg4Audio);
  w.u8(kAudioStreamType);
  w.be24(0);                // bufferSizeDB
  w.be32(kNominalBitrate);  // maxBitrate
  w.be32(kNominalBitrate);  // avgBitrate
  write_descriptor_header(w, kDecoderSpecificInfoTag, info_size);
  w.bytes(config);
  write_descriptor_header(w, kSlConfigTag, 1);
  w.u8(0x02);
  bw.close(esds);
}

// "mp4a": channel count and rate from the AudioSpecificConfig where it
// states them, else the track's own values, else stereo at the media
// timescale.
void write_mp4a_entry(BoxWriter& bw, const Mp4TrackInfo& track, uint32_t timescale) {
  MallocBuffer built;
  std::span<const uint8_t> config = track.codec_config.span();
  if (config.empty()) {
    built = default_audio_specific_config(track.sample_rate, track.channels);
    config = built.span();
  }
  const AacStreamFormat format = parse_aac_stream_format(config);
  uint16_t channels = format.channels.value_or(track.channels);
  if (channels == 0) channels = kFallbackChannels;
  uint32_t rate = format.sample_rate.value_or(track.sample_rate);
  if (rate == 0) rate = timescale;

  const std::size_t entry = bw.open("mp4a");
  write_audio_entry_fields(bw.bytes(), channels, rate);
  write_esds(bw, mp4_track_key(track.track_id), config);
  bw.close(entry);
}

// The fields shared by an Ogg "OpusHead" and an MP4 "dOps" (which differ in
// their magic, version and byte order).
struct OpusHeader {
  uint8_t channels = 0;
  uint16_t pre_skip = 0;
  uint32_t input_rate = 0;
  uint16_t gain = 0;
  uint8_t family = 0;
  // Stream count, coupled count and one mapping byte per channel; empty for
  // family 0.
  std::span<const uint8_t> mapping_table;
};

enum class ByteOrder { Little, Big };

// Reads the fields after the version byte. Nothing when they are cut short,
// when there are no channels, when family 0 claims more than two channels,
// or when another family lacks its full mapping table.
std::optional<OpusHeader> read_opus_fields(ByteReader& r, ByteOrder order) {
  const bool le = order == ByteOrder::Little;
  const auto channels = r.u8();
  const auto pre_skip = le ? r.le16() : r.be16();
  const auto input_rate = le ? r.le32() : r.be32();
  const auto gain = le ? r.le16() : r.be16();
  const auto family = r.u8();
  if (!channels || !pre_skip || !input_rate || !gain || !family || *channels == 0) {
    return std::nullopt;
  }
  OpusHeader out{*channels, *pre_skip, *input_rate, *gain, *family, {}};
  if (out.family == 0) {
    if (out.channels > 2) return std::nullopt;
    return out;
  }
  const auto table = r.bytes(2 + std::size_t{out.channels});
  if (!table) return std::nullopt;
  out.mapping_table = *table;
  return out;
}

constexpr char kOpusHeadMagic[] = "OpusHead";
constexpr std::size_t kOpusHeadMagicSize = sizeof(kOpusHeadMagic) - 1;
constexpr std::size_t kDopsFamilyZeroSize = 11;

// An Ogg identification header: magic, a version of major version 0, the
// fields in little-endian order. Bytes after the mapping table are ignored.
std::optional<OpusHeader> parse_opus_head(std::span<const uint8_t> bytes) {
  if (bytes.size() < kOpusHeadMagicSize ||
      std::memcmp(bytes.data(), kOpusHeadMagic, kOpusHeadMagicSize) != 0) {
    return std::nullopt;
  }
  ByteReader r(bytes.subspan(kOpusHeadMagicSize));
  const auto version = r.u8();
  if (!version || (*version & 0xF0) != 0) return std::nullopt;
  return read_opus_fields(r, ByteOrder::Little);
}

// A "dOps" payload: version 0, big-endian fields, and exactly as long as its
// family says.
std::optional<OpusHeader> parse_dops(std::span<const uint8_t> bytes) {
  if (bytes.size() < kDopsFamilyZeroSize || bytes[0] != 0) return std::nullopt;
  ByteReader r(bytes.subspan(1));
  auto header = read_opus_fields(r, ByteOrder::Big);
  if (!header || !r.at_end()) return std::nullopt;
  return header;
}

constexpr uint32_t kOpusRate = 48000;

// What a track without a usable header is described as: mono or stereo
// (anything else has no mapping table, so stereo), no pre-skip, no gain.
OpusHeader default_opus_header(const Mp4TrackInfo& track) {
  OpusHeader out;
  out.channels = track.channels == 1 ? 1 : 2;
  out.input_rate = track.sample_rate == 0 ? kOpusRate : track.sample_rate;
  return out;
}

OpusHeader opus_header(std::span<const uint8_t> config, const Mp4TrackInfo& track) {
  if (auto head = parse_opus_head(config)) return *head;
  if (auto dops = parse_dops(config)) return *dops;
  return default_opus_header(track);
}

// "Opus" with its "dOps". A dOps configuration is written back field by
// field, which gives the same bytes since its length was checked.
void write_opus_entry(BoxWriter& bw, const Mp4TrackInfo& track) {
  const OpusHeader header = opus_header(track.codec_config.span(), track);
  ByteWriter& w = bw.bytes();
  const std::size_t entry = bw.open("Opus");
  write_audio_entry_fields(w, header.channels, kOpusRate);
  const std::size_t dops = bw.open("dOps");
  w.u8(0);  // version
  w.u8(header.channels);
  w.be16(header.pre_skip);
  w.be32(header.input_rate);
  w.be16(header.gain);
  w.u8(header.family);
  w.bytes(header.mapping_table);
  bw.close(dops);
  bw.close(entry);
}

// ---------------------------------------------------------------------------
// The track and movie boxes

uint32_t media_timescale(const Mp4TrackInfo& track) {
  return mp4_timescale(track.time_base_num, track.time_base_den).timescale;
}

void write_sample_entry(BoxWriter& bw, const Mp4TrackInfo& track) {
  ensure(track.codec_config.size() <= kMaxMp4CodecConfig, "codec configuration too large");
  if (const VisualCodec* codec = visual_codec(track.codec)) {
    write_visual_entry(bw, *codec, track);
  } else if (track.codec == Mp4CodecKind::Aac) {
    write_mp4a_entry(bw, track, media_timescale(track));
  } else {
    ensure(track.codec == Mp4CodecKind::Opus, "codec kind without a sample entry");
    write_opus_entry(bw, track);
  }
}

// A sample table box with no entries.
void write_empty_table(BoxWriter& bw, const char (&type)[5]) {
  const std::size_t box = bw.open_full(type, 0, 0);
  bw.bytes().be32(0);  // entry_count
  bw.close(box);
}

// An empty sample table: the samples come in fragments.
void write_stbl(BoxWriter& bw, const Mp4TrackInfo& track) {
  ByteWriter& w = bw.bytes();
  const std::size_t stbl = bw.open("stbl");
  const std::size_t stsd = bw.open_full("stsd", 0, 0);
  w.be32(1);  // entry_count
  write_sample_entry(bw, track);
  bw.close(stsd);
  write_empty_table(bw, "stts");
  write_empty_table(bw, "stsc");
  write_empty_table(bw, "stco");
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
  w.be16(audio ? kFullVolume : 0);
  w.be16(0);  // reserved
  write_unity_matrix(w);
  w.be32(audio ? 0 : (track.width & 0xFFFF) << 16);
  w.be32(audio ? 0 : (track.height & 0xFFFF) << 16);
  bw.close(tkhd);
}

void write_mdhd(BoxWriter& bw, const Mp4TrackInfo& track) {
  ByteWriter& w = bw.bytes();
  const std::size_t mdhd = bw.open_full("mdhd", 0, 0);
  w.be32(0);  // creation_time
  w.be32(0);  // modification_time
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
  w.bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
  w.u8(0);
  bw.close(hdlr);
}

void write_trak(MallocBuffer& out, const Mp4TrackInfo& track) {
  const bool audio = is_audio_kind(track.codec);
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
  const auto video = std::find_if(tracks.begin(), tracks.end(), [](const Mp4TrackInfo& t) {
    return visual_codec(t.codec) != nullptr;
  });
  if (video != tracks.end()) bw.fourcc(visual_codec(video->codec)->entry_type);
  bw.fourcc("mp41");
  bw.close(ftyp);
}

void write_moov(MallocBuffer& out, std::span<const Mp4TrackInfo> tracks) {
  BoxWriter bw(out);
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
