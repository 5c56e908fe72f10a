#include "container/mp4/audio_sample_entry.h"

#include <span>

#include "common/aac_config.h"
#include "common/fault.h"
#include "common/opus_header.h"
#include "container/mp4/esds.h"
#include "container/mp4/header_writer.h"

namespace vantorel {
namespace {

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

// ---------------------------------------------------------------------------
// AAC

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

constexpr uint32_t kDefaultAacRate = 44100;

// The AudioSpecificConfig for a track that brought none: AAC-LC at the
// track's rate (44100 when it has none) and channel count (stereo when it
// has none).
MallocBuffer default_aac_config(const Mp4TrackInfo& track) {
  return build_aac_lc_config(track.sample_rate == 0 ? kDefaultAacRate : track.sample_rate,
                             track.channels == 0 ? kFallbackChannels : track.channels);
}

// "mp4a": channel count and rate from the AudioSpecificConfig where it
// states them, else the track's own values, else stereo at the media
// timescale.
void write_mp4a_entry(BoxWriter& bw, const Mp4TrackInfo& track, uint32_t timescale) {
  MallocBuffer built;
  std::span<const uint8_t> config = track.codec_config.span();
  if (config.empty()) {
    built = default_aac_config(track);
    config = built.span();
  }
  const auto head = read_aac_config_head(config);
  const auto stated_channels = head ? aac_channel_count(head->channel_configuration) : std::nullopt;
  const auto stated_rate = head ? head->sample_rate : std::nullopt;
  uint16_t channels = stated_channels.value_or(track.channels);
  if (channels == 0) channels = kFallbackChannels;
  uint32_t rate = stated_rate.value_or(track.sample_rate);
  if (rate == 0) rate = timescale;

  const std::size_t entry = bw.open("mp4a");
  write_audio_entry_fields(bw.bytes(), channels, rate);
  write_esds(bw, mp4_track_key(track.track_id), config);
  bw.close(entry);
}

// ---------------------------------------------------------------------------
// Opus

// What a track without a usable header is described as: mono or stereo
// (anything else has no mapping table, so stereo), no pre-skip, no gain.
OpusHeader default_opus_header(const Mp4TrackInfo& track) {
  OpusHeader out;
  out.channels = track.channels == 1 ? 1 : 2;
  out.input_rate = track.sample_rate == 0 ? kOpusDecodeRate : track.sample_rate;
  return out;
}

OpusHeader opus_header_of(const Mp4TrackInfo& track) {
  const std::span<const uint8_t> config = track.codec_config.span();
  if (auto head = parse_opus_head(config)) return *head;
  if (auto dops = parse_dops(config)) return *dops;
  return default_opus_header(track);
}

// "Opus" with its "dOps". A dOps configuration is written back field by
// field, which gives the same bytes since its length was checked.
void write_opus_entry(BoxWriter& bw, const Mp4TrackInfo& track) {
  const OpusHeader header = opus_header_of(track);
  const std::size_t entry = bw.open("Opus");
  write_audio_entry_fields(bw.bytes(), header.channels, kOpusDecodeRate);
  const std::size_t dops = bw.open("dOps");
  write_dops(bw.bytes(), header);
  bw.close(dops);
  bw.close(entry);
}

}  // namespace

void write_audio_sample_entry(BoxWriter& bw, const Mp4TrackInfo& track, uint32_t timescale) {
  if (track.codec == Mp4CodecKind::Aac) {
    write_mp4a_entry(bw, track, timescale);
    return;
  }
  ensure(track.codec == Mp4CodecKind::Opus, "codec kind without a sample entry");
  write_opus_entry(bw, track);
}

}  // namespace vantorel
