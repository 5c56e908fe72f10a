#include "container/mp4/sample_entry.h"

#include <array>

#include "common/aac_config.h"
#include "common/byte_reader.h"
#include "container/mp4/box.h"
#include "container/mp4/esds.h"
#include "container/mp4/sound_description.h"

namespace vantorel {
namespace {

enum class EntryClass { Visual, Audio };

// Bytes of the fixed part of a visual entry body, before its child boxes
// (audio entries: see sound_description.h).
constexpr std::size_t kVisualFixed = 78;

struct CodecEntry {
  FourCC type;
  Mp4CodecKind codec;
  EntryClass entry_class;
  FourCC config_box;
};

constexpr std::array kCodecEntries = {
    CodecEntry{fourcc("avc1"), Mp4CodecKind::H264, EntryClass::Visual, fourcc("avcC")},
    CodecEntry{fourcc("avc3"), Mp4CodecKind::H264, EntryClass::Visual, fourcc("avcC")},
    CodecEntry{fourcc("hvc1"), Mp4CodecKind::Hevc, EntryClass::Visual, fourcc("hvcC")},
    CodecEntry{fourcc("hev1"), Mp4CodecKind::Hevc, EntryClass::Visual, fourcc("hvcC")},
    CodecEntry{fourcc("av01"), Mp4CodecKind::Av1, EntryClass::Visual, fourcc("av1C")},
    CodecEntry{fourcc("vp09"), Mp4CodecKind::Vp9, EntryClass::Visual, fourcc("vpcC")},
    CodecEntry{fourcc("mp4a"), Mp4CodecKind::Aac, EntryClass::Audio, fourcc("esds")},
    CodecEntry{fourcc("Opus"), Mp4CodecKind::Opus, EntryClass::Audio, fourcc("dOps")},
};

const CodecEntry* codec_entry(FourCC type) {
  for (const CodecEntry& e : kCodecEntries) {
    if (e.type == type) return &e;
  }
  return nullptr;
}

// The first child box of `type` among the boxes in `children`.
std::optional<std::span<const uint8_t>> first_child(std::span<const uint8_t> children,
                                                    FourCC type) {
  BoxWalker walker(children);
  while (auto box = walker.next()) {
    if (box->type != type) continue;
    require_well_formed(*box);
    return box->payload;
  }
  return std::nullopt;
}

// The payload of the entry's configuration box. A QuickTime sound
// description may keep it inside a 'wave' box (beside 'frma', an 'mp4a'
// atom and a terminator); that one counts only when the entry has none of
// its own.
std::optional<std::span<const uint8_t>> config_box(const CodecEntry& entry,
                                                   std::span<const uint8_t> children) {
  if (auto box = first_child(children, entry.config_box)) return box;
  if (entry.entry_class != EntryClass::Audio) return std::nullopt;
  const auto wave = first_child(children, fourcc("wave"));
  if (!wave) return std::nullopt;
  return first_child(*wave, entry.config_box);
}

// The configuration bytes as the entry carries them.
std::optional<SharedBytes> read_config(const CodecEntry& entry,
                                       std::span<const uint8_t> children) {
  const auto box = config_box(entry, children);
  if (!box) return std::nullopt;
  if (entry.codec == Mp4CodecKind::Aac) {
    const auto info = esds_decoder_specific_info(*box);
    if (!info) return std::nullopt;
    return SharedBytes::copy_of(*info);
  }
  if (box->empty()) return std::nullopt;
  return SharedBytes::copy_of(*box);
}

struct Protection {
  std::optional<FourCC> original_format;
  std::optional<TrackEncryption> encryption;
};

// The protection scheme information ('sinf') of a protected entry: the
// original format ('frma'), the scheme ('schm') and the track defaults
// ('tenc', inside 'schi').
Protection read_protection(std::span<const uint8_t> children) {
  Protection out;
  const auto sinf = first_child(children, fourcc("sinf"));
  if (const auto frma = sinf ? first_child(*sinf, fourcc("frma")) : std::nullopt;
      frma && frma->size() >= 4) {
    out.original_format = load_be32(frma->data());
  }
  const auto tenc = find_box(children, fourcc("tenc"));
  if (tenc) out.encryption = parse_tenc(*tenc);
  if (out.encryption && sinf) {
    if (const auto schm = first_child(*sinf, fourcc("schm")); schm && schm->size() >= 8) {
      out.encryption->scheme = load_be32(schm->data() + 4);
    }
  }
  return out;
}

// An AAC entry's rate and channel count completed from its
// AudioSpecificConfig (see parse_first_sample_entry).
void complete_from_aac_config(SampleEntry& out) {
  const auto head = out.config ? read_aac_config_head(out.config->span()) : std::nullopt;
  if (!head) return;
  if (const auto channels = aac_channel_count(head->channel_configuration)) {
    out.channels = channels;
  }
  if (!out.sample_rate) out.sample_rate = head->sample_rate;
}

SampleEntry parse_entry(FourCC type, std::span<const uint8_t> body, uint8_t stsd_version) {
  SampleEntry out;
  const bool protected_visual = type == fourcc("encv");
  const bool protected_audio = type == fourcc("enca");
  const bool audio = protected_audio || (!protected_visual && codec_entry(type) &&
                                         codec_entry(type)->entry_class == EntryClass::Audio);
  const SoundDescription sound =
      audio ? read_sound_description(body, stsd_version) : SoundDescription{};
  const std::size_t fixed = audio ? sound.fixed_size : kVisualFixed;
  const std::span<const uint8_t> children =
      body.size() > fixed ? body.subspan(fixed) : std::span<const uint8_t>{};

  const CodecEntry* entry = codec_entry(type);
  if (protected_visual || protected_audio) {
    Protection protection = read_protection(children);
    out.encryption = std::move(protection.encryption);
    // The entry is reported as the format it protects; an original format
    // of the other class, or none, falls back to H.264 or AAC.
    const CodecEntry* original =
        protection.original_format ? codec_entry(*protection.original_format) : nullptr;
    const EntryClass wanted = protected_audio ? EntryClass::Audio : EntryClass::Visual;
    entry = (original && original->entry_class == wanted)
                ? original
                : codec_entry(protected_audio ? fourcc("mp4a") : fourcc("avc1"));
  }
  if (entry == nullptr) return out;

  out.codec = entry->codec;
  if (entry->entry_class == EntryClass::Visual && body.size() >= 28) {
    out.width = load_be16(body.data() + 24);
    out.height = load_be16(body.data() + 26);
  }
  out.config = read_config(*entry, children);
  if (entry->entry_class == EntryClass::Audio) {
    out.sample_rate = sound.sample_rate;
    out.channels = sound.channels;
    if (entry->codec == Mp4CodecKind::Aac) complete_from_aac_config(out);
  }
  return out;
}

}  // namespace

std::optional<SampleEntry> parse_first_sample_entry(std::span<const uint8_t> payload) {
  // Version and flags, then the entry count (not needed: only the first
  // entry is read).
  if (payload.size() < 16) return std::nullopt;
  const std::span<const uint8_t> entries = payload.subspan(8);
  BoxHeader header;
  if (read_box_header(entries, header) != BoxHeaderResult::Ok) return std::nullopt;
  if (header.size > entries.size()) return std::nullopt;
  require_well_formed(Box{header.type, {}, header.malformed()});
  const auto body = entries.subspan(header.header_size, header.size - header.header_size);
  const char first = char(header.type >> 24);
  const bool plausible = (first >= 'a' && first <= 'v') || header.type == fourcc("Opus");
  if (!plausible) return SampleEntry{};
  return parse_entry(header.type, body, payload[0]);
}

}  // namespace vantorel
