/*
 * Reads ISO BMFF box trees and rewrites a clear fragmented file into a CENC-protected one, using
 * AES-128 CTR from OpenSSL. boxes_in splits a byte range into boxes; the lookup helpers (find_box,
 * trak_boxes, sample_entry_of, esds_decoder_config, fragment_sample_durations) are built on it.
 * protect_fragmented parses each moov into an editable Node tree and turns its sample entries into
 * encv/enca with a sinf, recording a TrackPlan per track. It then parses each moof, encrypts that
 * moof's samples in a working copy of the file, and adds saiz, saio and senc to each traf. Finally
 * it writes every top-level box back in input order, patching the offsets that the larger boxes
 * moved. MoofFixups keeps raw pointers into the rebuilt trees, so those child vectors must not
 * reallocate between protect_moof and the final write.
 */
#include "support/cenc_fragmenter.h"

#include <openssl/evp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace vantorel::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Big-endian read of four bytes starting at `at`; the caller keeps at + 3 inside `b`.
std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// The high 32 bits come first, so the eight bytes are read big-endian.
std::uint64_t get_u64(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint64_t{get_u32(b, at)} << 32) | get_u32(b, at + 4);
}

std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// Overwrites bytes that already exist and never grows `b`; the append_ functions grow it instead.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void put_u64(Bytes& b, std::size_t at, std::uint64_t v) {
  put_u32(b, at, static_cast<std::uint32_t>(v >> 32));
  put_u32(b, at + 4, static_cast<std::uint32_t>(v));
}

void append_u32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (24 - 8 * i)));
}

void append_u16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

// Copies the characters as given; box types are expected to be four characters long.
void append_type(Bytes& b, std::string_view type) { b.insert(b.end(), type.begin(), type.end()); }

// These boxes hold only child boxes, so their children start right at the payload.
bool is_container(std::string_view type) {
  static constexpr std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl",
                                                     "mvex", "moof", "traf", "edts", "dinf",
                                                     "sinf", "schi", "udta"};
  return std::ranges::find(kContainers, type) != std::end(kContainers);
}

// encv is listed, so an entry that is already protected still parses with its children.
bool is_visual_entry(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"avc1", "avc3", "hvc1", "hev1",
                                                "av01", "vp09", "vp08", "encv"};
  return std::ranges::find(kTypes, type) != std::end(kTypes);
}

bool is_audio_entry(std::string_view type) {
  static constexpr std::string_view kTypes[] = {"mp4a", "Opus", "enca", "fLaC", "ac-3", "ec-3"};
  return std::ranges::find(kTypes, type) != std::end(kTypes);
}

// Bytes of fixed fields between a sample entry's header and its child boxes.
std::expected<std::size_t, std::string> entry_fixed_size(std::span<const std::uint8_t> bytes,
                                                         const BoxSpan& entry) {
  // 78 is the size of the fixed VisualSampleEntry fields that come before its child boxes, such as
  // avcC.
  if (is_visual_entry(entry.type)) return std::size_t{78};
  if (is_audio_entry(entry.type)) {
    // The 16-bit version sits after 6 reserved bytes and the 2-byte data reference index. Versions
    // 1 and 2 add 16 and 36 bytes to the 28-byte base, for example 44 bytes for version 1.
    if (entry.payload_size() < 28) return std::unexpected("audio entry too short");
    const std::uint16_t version = get_u16(bytes, entry.payload_offset() + 8);
    if (version == 0) return std::size_t{28};
    if (version == 1) return std::size_t{28 + 16};
    if (version == 2) return std::size_t{28 + 36};
    return std::unexpected("unknown audio entry version");
  }
  return std::unexpected("unknown sample entry '" + entry.type + "'");
}

// Bytes of the payload that come before the child boxes of a container-like
// box, or nothing for a box without children.
std::expected<std::optional<std::size_t>, std::string> children_start(
    std::span<const std::uint8_t> bytes, const BoxSpan& box, std::string_view parent) {
  if (is_container(box.type)) return std::optional<std::size_t>{0};
  // The stsd payload has 4 bytes of version and flags and a 4-byte entry count before its entries.
  if (box.type == "stsd") return std::optional<std::size_t>{8};
  // The children of stsd are sample entries, whose fixed part depends on their type.
  if (parent == "stsd") {
    auto fixed = entry_fixed_size(bytes, box);
    if (!fixed) return std::unexpected(fixed.error());
    return std::optional<std::size_t>{*fixed};
  }
  // An empty optional marks a leaf, so parse_node keeps its whole payload in `head`.
  return std::optional<std::size_t>{};
}

// A box held as a tree so that it can be edited and written back with fresh
// sizes: `head` is the payload before the children (the whole payload of a
// box without children).
struct Node {
  std::string type;
  Bytes head;
  std::vector<Node> children;

  // Returns the first child of that type. The pointer points into `children` and is invalidated if
  // that vector reallocates.
  Node* child(std::string_view t) {
    for (auto& c : children) {
      if (c.type == t) return &c;
    }
    return nullptr;
  }
  // Counts an 8-byte header, the head, and all children recursively; write always emits this
  // compact header, so a box that used a 64-bit size in the input gets an 8-byte header on output.
  std::size_t size() const {
    std::size_t total = 8 + head.size();
    for (const auto& c : children) total += c.size();
    return total;
  }
  void write(Bytes& out) const {
    append_u32(out, static_cast<std::uint32_t>(size()));
    append_type(out, type);
    out.insert(out.end(), head.begin(), head.end());
    for (const auto& c : children) c.write(out);
  }
};

// Builds the tree recursively. `parent` tells children_start whether the box is a sample entry.
// For example, an avc1 box under stsd keeps its 78 fixed bytes as head and parses avcC and the
// other children beneath it.
std::expected<Node, std::string> parse_node(std::span<const std::uint8_t> bytes, const BoxSpan& box,
                                            std::string_view parent) {
  Node node{box.type, {}, {}};
  auto start = children_start(bytes, box, parent);
  if (!start) return std::unexpected(start.error());
  // A leaf takes its whole payload as head.
  const std::size_t head = start->value_or(box.payload_size());
  if (head > box.payload_size()) return std::unexpected("box '" + box.type + "' too short");
  auto first = bytes.begin() + static_cast<std::ptrdiff_t>(box.payload_offset());
  node.head.assign(first, first + static_cast<std::ptrdiff_t>(head));
  if (!start->has_value()) return node;
  // boxes_in requires the children to fill the rest of the payload exactly, so stray trailing
  // bytes make the parse fail.
  auto kids = boxes_in(bytes, box.payload_offset() + head, box.end());
  if (!kids) return std::unexpected(kids.error());
  for (const auto& kid : *kids) {
    auto parsed = parse_node(bytes, kid, box.type);
    if (!parsed) return std::unexpected(parsed.error());
    node.children.push_back(std::move(*parsed));
  }
  return node;
}

Node leaf(std::string_view type, Bytes payload) {
  return Node{std::string(type), std::move(payload), {}};
}

struct TrackPlan {
  std::size_t nal_length_size = 0;  // 0: encrypt samples whole
  // Bytes of each NAL unit, after its length prefix, that are left clear: protect_moov sets 1 for
  // avcC and 2 for hvcC.
  std::size_t nal_header_size = 0;
  std::uint32_t default_sample_size = 0;  // from trex
};

struct EvpCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Encrypts `sample` in place and returns its senc entry (IV, then the
// subsample list when `with_subsamples`).
std::expected<Bytes, std::string> encrypt_sample(std::span<std::uint8_t> sample,
                                                 const TrackPlan& plan, const CencOptions& options,
                                                 std::uint64_t serial, bool with_subsamples) {
  // Holds the initial AES-CTR counter block, whose first iv_size bytes also become the per-sample
  // IV.
  std::array<std::uint8_t, 16> counter{};
  // A fixed pattern plus the sample's serial number; with 16-byte IVs the
  // low half stays far from wrapping.
  const std::uint64_t high = 0x5EED0000C0DE0000ull + serial;
  // The high 8 bytes are written big-endian. With an 8-byte IV, the low 8 bytes stay zero and
  // serve as the block counter.
  for (int i = 0; i < 8; ++i) counter[i] = static_cast<std::uint8_t>(high >> (56 - 8 * i));
  if (options.iv_size == 16) {
    // With a 16-byte IV the serial also fills bits 32..63. For example, serial 3 gives low bytes
    // 00 00 00 03 00 00 00 00, which leaves 2^32 blocks before counting reaches the serial.
    const std::uint64_t low = serial << 32;
    for (int i = 0; i < 8; ++i) counter[8 + i] = static_cast<std::uint8_t>(low >> (56 - 8 * i));
  }
  Bytes entry(counter.begin(), counter.begin() + options.iv_size);

  // Clear and protected byte counts, in order.
  std::vector<std::pair<std::size_t, std::size_t>> ranges;
  // Walks the length-prefixed NAL units. With a 4-byte length prefix, a 1-byte header and a NAL of
  // length 100, the range is clear 5 and protected 95, and `at` moves by 104.
  if (with_subsamples && plan.nal_length_size > 0) {
    std::size_t at = 0;
    while (at < sample.size()) {
      if (sample.size() - at < plan.nal_length_size) return std::unexpected("truncated NAL length");
      std::size_t length = 0;
      for (std::size_t i = 0; i < plan.nal_length_size; ++i)
        length = (length << 8) | sample[at + i];
      if (length > sample.size() - at - plan.nal_length_size) {
        return std::unexpected("NAL unit runs past its sample");
      }
      // min keeps a NAL unit shorter than its header wholly clear, with 0 protected bytes.
      const std::size_t clear = plan.nal_length_size + std::min(length, plan.nal_header_size);
      ranges.emplace_back(clear, plan.nal_length_size + length - clear);
      at += plan.nal_length_size + length;
    }
  } else {
    // Without subsamples, the whole sample is one protected run with nothing clear.
    ranges.emplace_back(0, sample.size());
  }

  // One context serves the whole sample, so the CTR keystream continues across its protected runs
  // and skips over the clear bytes.
  std::unique_ptr<EVP_CIPHER_CTX, EvpCtxFree> ctx(EVP_CIPHER_CTX_new());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ctr(), nullptr, options.key.data(),
                                 counter.data()) != 1) {
    return std::unexpected("cannot set up AES-128 CTR");
  }
  std::size_t at = 0;
  for (auto [clear, protected_bytes] : ranges) {
    at += clear;
    if (protected_bytes > 0) {
      int written = 0;
      // Encrypts in place inside `work`; in CTR mode the output is exactly as long as the input,
      // which the check on `written` confirms.
      if (EVP_EncryptUpdate(ctx.get(), sample.data() + at, &written, sample.data() + at,
                            static_cast<int>(protected_bytes)) != 1 ||
          static_cast<std::size_t>(written) != protected_bytes) {
        return std::unexpected("AES-128 CTR failed");
      }
    }
    at += protected_bytes;
  }
  // The subsample list is a 16-bit count, then 2 clear bytes and 4 protected bytes per run. Two
  // NAL units with an 8-byte IV give an entry of 8 + 2 + 12 = 22 bytes.
  if (with_subsamples) {
    append_u16(entry, static_cast<std::uint16_t>(ranges.size()));
    for (auto [clear, protected_bytes] : ranges) {
      if (clear > 0xFFFF) return std::unexpected("clear run too long for a subsample entry");
      append_u16(entry, static_cast<std::uint16_t>(clear));
      append_u32(entry, static_cast<std::uint32_t>(protected_bytes));
    }
  }
  return entry;
}

// frma keeps the original entry type. schm names the cenc scheme at version 0x00010000. tenc has
// version and flags, two reserved bytes, an is-protected flag of 1, the per-sample IV size, and
// then the key id.
Node make_sinf(std::string_view original_format, const CencOptions& options) {
  Bytes frma;
  append_type(frma, original_format);
  Bytes schm{0, 0, 0, 0};
  append_type(schm, "cenc");
  append_u32(schm, 0x00010000);
  Bytes tenc{0, 0, 0, 0, 0, 0, 1, options.iv_size};
  tenc.insert(tenc.end(), options.kid.begin(), options.kid.end());
  Node schi{"schi", {}, {leaf("tenc", std::move(tenc))}};
  return Node{
      "sinf", {}, {leaf("frma", std::move(frma)), leaf("schm", std::move(schm)), std::move(schi)}};
}

// Rewrites the moov: protected sample entries, optional new track ids.
// Fills `plans` by track_ID (the new one when renumbering).
std::expected<void, std::string> protect_moov(Node& moov, const CencOptions& options,
                                              std::map<std::uint32_t, TrackPlan>& plans) {
  // Handles each trak. Other moov children pass through unchanged, apart from mvex and mvhd below.
  for (auto& trak : moov.children) {
    if (trak.type != "trak") continue;
    Node* tkhd = trak.child("tkhd");
    if (tkhd == nullptr || tkhd->head.size() < 24) return std::unexpected("trak without tkhd");
    // track_ID follows version/flags and the creation and modification times, which are 4 bytes
    // each in version 0 (offset 12) and 8 bytes each in version 1 (offset 20).
    const std::size_t id_at = tkhd->head[0] == 1 ? 20 : 12;
    // The new id is written before it is read back, so `plans` is keyed by the id that ends up in
    // the output.
    if (options.track_id) put_u32(tkhd->head, id_at, *options.track_id);
    const std::uint32_t track_id = get_u32(tkhd->head, id_at);

    Node* stsd = nullptr;
    if (Node* mdia = trak.child("mdia"); mdia != nullptr) {
      if (Node* minf = mdia->child("minf"); minf != nullptr) {
        if (Node* stbl = minf->child("stbl"); stbl != nullptr) stsd = stbl->child("stsd");
      }
    }
    if (stsd == nullptr || stsd->children.empty())
      return std::unexpected("trak without stsd entry");
    // Every entry of one track shares this plan, so a later entry with avcC or hvcC replaces the
    // values an earlier one set.
    TrackPlan& plan = plans[track_id];
    for (auto& entry : stsd->children) {
      const std::string original = entry.type;
      if (Node* avcc = entry.child("avcC"); avcc != nullptr && avcc->head.size() > 4) {
        // The low two bits of this byte store the length-prefix size minus one; a byte of 0xFF
        // gives a 4-byte prefix. For hvcC the same field is at byte 21.
        plan.nal_length_size = (avcc->head[4] & 3) + 1;
        plan.nal_header_size = 1;
      } else if (Node* hvcc = entry.child("hvcC"); hvcc != nullptr && hvcc->head.size() > 21) {
        plan.nal_length_size = (hvcc->head[21] & 3) + 1;
        plan.nal_header_size = 2;
      }
      if (is_visual_entry(original)) {
        entry.type = "encv";
      } else if (is_audio_entry(original)) {
        entry.type = "enca";
      } else {
        return std::unexpected("cannot protect sample entry '" + original + "'");
      }
      // The sinf goes after the entry's existing children; its frma records the type the entry had
      // before being renamed.
      entry.children.push_back(make_sinf(original, options));
    }
  }
  // In the trex payload, track_ID is at offset 4 and default_sample_size at offset 16. Renumbering
  // here keeps the plan lookups of protect_moof aligned with the new tkhd id.
  if (Node* mvex = moov.child("mvex"); mvex != nullptr) {
    for (auto& trex : mvex->children) {
      if (trex.type != "trex" || trex.head.size() < 24) continue;
      if (options.track_id) put_u32(trex.head, 4, *options.track_id);
      plans[get_u32(trex.head, 4)].default_sample_size = get_u32(trex.head, 16);
    }
  }
  if (options.track_id) {
    if (Node* mvhd = moov.child("mvhd"); mvhd != nullptr) {
      // next_track_ID follows the fixed mvhd fields at 96 (version 0) or 108 (version 1), and is
      // set one past the new id.
      const std::size_t next_at = mvhd->head[0] == 1 ? 108 : 96;
      if (mvhd->head.size() >= next_at + 4) put_u32(mvhd->head, next_at, *options.track_id + 1);
    }
  }
  return {};
}

// What must be patched in a rewritten moof once its size and place in the
// output are known.
struct MoofFixups {
  // Data offsets counted from the moof start: the trun and the field offset.
  std::vector<std::pair<Node*, std::size_t>> moof_relative;
  // tfhd boxes with an explicit base data offset.
  std::vector<Node*> explicit_bases;
  // Lets the final pass turn each saio into an offset from its traf's data base.
  struct Saio {
    Node* saio;
    Node* explicit_base;     // nullptr when offsets count from the moof
    std::size_t traf_index;  // 1-based among the moof's trafs
  };
  std::vector<Saio> saio;
};

// Encrypts the samples one moof describes (in `work`, at their input
// offsets), appends an senc to each traf, and moves the data offsets by
// `data_shift` (how far the sample data moves in the output) or, for offsets
// counted from the moof, by how much the moof itself grows.
std::expected<void, std::string> protect_moof(Node& moof, std::size_t moof_offset, Bytes& work,
                                              const CencOptions& options,
                                              const std::map<std::uint32_t, TrackPlan>& plans,
                                              std::uint64_t& serial, MoofFixups& fix) {
  // Only the first traf may take the moof start as its base without flag 0x20000; later ones must
  // set that flag or an explicit base.
  bool first_traf = true;
  std::size_t traf_index = 0;
  for (auto& traf : moof.children) {
    if (traf.type != "traf") continue;
    ++traf_index;
    // Room for saiz, saio and senc up front: pointers to the tfhd, the truns
    // and the saio are kept.
    traf.children.reserve(traf.children.size() + 3);
    Node* tfhd = traf.child("tfhd");
    if (tfhd == nullptr || tfhd->head.size() < 8) return std::unexpected("traf without tfhd");
    // The low 24 bits are the tfhd flags. 0x1 means a 64-bit base data offset follows the track
    // id; the final pass moves this value by the data shift.
    const std::uint32_t tf_flags = get_u32(tfhd->head, 0) & 0xFFFFFF;
    std::uint32_t track_id = get_u32(tfhd->head, 4);
    if (options.track_id) {
      put_u32(tfhd->head, 4, *options.track_id);
      track_id = *options.track_id;
    }
    auto plan_it = plans.find(track_id);
    if (plan_it == plans.end()) return std::unexpected("traf of an unknown track");
    const TrackPlan& plan = plan_it->second;
    std::size_t at = 8;
    std::uint64_t base = 0;
    bool base_is_moof = false;
    if (tf_flags & 0x1) {
      base = get_u64(tfhd->head, at);
      at += 8;
      fix.explicit_bases.push_back(tfhd);
    } else if ((tf_flags & 0x20000) || first_traf) {
      base = moof_offset;
      base_is_moof = true;
    } else {
      return std::unexpected("traf data counted from the previous traf is not supported");
    }
    // 0x2 (description index) and 0x8 (default duration) are skipped, and 0x10 reads the default
    // size. With flags 0x11, the base is read at 8 and the default size at 16.
    if (tf_flags & 0x2) at += 4;
    if (tf_flags & 0x8) at += 4;
    std::uint32_t default_size = plan.default_sample_size;
    if (tf_flags & 0x10) default_size = get_u32(tfhd->head, at);

    const bool with_subsamples = options.subsamples && plan.nal_length_size > 0;
    // senc flag 2 announces subsample lists. The sample count starts as zero and is written after
    // the truns.
    Bytes senc{0, 0, 0, static_cast<std::uint8_t>(with_subsamples ? 2 : 0), 0, 0, 0, 0};
    std::uint32_t senc_count = 0;
    std::vector<std::uint8_t> info_sizes;
    // Positions are input offsets, and `work` has the input's layout, so samples are read and
    // encrypted where they lie.
    std::uint64_t position = base;
    bool first_trun = true;
    for (auto& trun : traf.children) {
      if (trun.type != "trun") continue;
      const std::uint32_t flags = get_u32(trun.head, 0) & 0xFFFFFF;
      const std::uint32_t count = get_u32(trun.head, 4);
      std::size_t field = 8;
      if (flags & 0x1) {
        const auto offset = static_cast<std::int32_t>(get_u32(trun.head, field));
        // The data offset is signed: a moof at 1000 with offset 600 places the first sample at
        // 1600.
        position = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
        // Offsets counted from the moof start move by the moof's growth.
        if (base_is_moof) fix.moof_relative.emplace_back(&trun, field);
        field += 4;
      } else if (first_trun) {
        position = base;
      }
      first_trun = false;
      if (flags & 0x4) field += 4;
      // 0x100, 0x400 and 0x800 (duration, flags, composition offset) are skipped; only 0x200
      // changes the sample size.
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t size = default_size;
        if (flags & 0x100) field += 4;
        if (flags & 0x200) {
          size = get_u32(trun.head, field);
          field += 4;
        }
        if (flags & 0x400) field += 4;
        if (flags & 0x800) field += 4;
        if (field > trun.head.size()) return std::unexpected("trun too short");
        if (position + size > work.size()) return std::unexpected("sample beyond the file");
        std::span<std::uint8_t> sample(work.data() + position, size);
        // The serial keeps counting across every traf and moof, so no two samples share an IV.
        auto entry = encrypt_sample(sample, plan, options, serial++, with_subsamples);
        if (!entry) return std::unexpected(entry.error());
        senc.insert(senc.end(), entry->begin(), entry->end());
        ++senc_count;
        // saiz stores each sample's info size in one byte.
        if (entry->size() > 0xFF) return std::unexpected("sample record too long for saiz");
        info_sizes.push_back(static_cast<std::uint8_t>(entry->size()));
        position += size;
      }
    }
    first_traf = false;
    put_u32(senc, 4, senc_count);
    // saiz and saio point at the same per-sample records as senc; the saio
    // offset is filled in once the moof's final layout is known.
    const bool same_size = std::ranges::all_of(
        info_sizes, [&](std::uint8_t size) { return size == info_sizes.front(); });
    Bytes saiz{0, 0, 0, 0, same_size && !info_sizes.empty() ? info_sizes.front() : std::uint8_t{0}};
    append_u32(saiz, senc_count);
    if (!same_size) saiz.insert(saiz.end(), info_sizes.begin(), info_sizes.end());
    // A saio of version 0 with one entry and a zero offset; the offset is filled in during the
    // final write.
    Bytes saio{0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    traf.children.push_back(leaf("saiz", std::move(saiz)));
    traf.children.push_back(leaf("saio", std::move(saio)));
    // Thanks to the reservation, these push_backs do not move the tfhd, the trun or this saio
    // node, so the stored pointers stay valid.
    fix.saio.push_back({&traf.children.back(), (tf_flags & 0x1) ? tfhd : nullptr, traf_index});
    traf.children.push_back(leaf("senc", std::move(senc)));
  }
  return {};
}

}  // namespace

// Returns boxes with absolute offsets that must fill [begin, end) exactly. Size 1 means a 64-bit
// size follows, and size 0 runs to `end`. For example, a box of size 24 at 0 puts the next box at
// 24.
std::expected<std::vector<BoxSpan>, std::string> boxes_in(std::span<const std::uint8_t> bytes,
                                                          std::size_t begin, std::size_t end) {
  std::vector<BoxSpan> boxes;
  if (end > bytes.size() || begin > end) return std::unexpected("range outside the bytes");
  std::size_t at = begin;
  while (at < end) {
    if (end - at < 8) return std::unexpected("truncated box header at " + std::to_string(at));
    BoxSpan box;
    box.offset = at;
    box.type.assign(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    std::uint64_t size = get_u32(bytes, at);
    box.header_size = 8;
    if (size == 1) {
      if (end - at < 16) return std::unexpected("truncated large box header");
      size = get_u64(bytes, at + 8);
      box.header_size = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // Requiring the size to cover its header and stay before `end` keeps every child inside its
    // parent.
    if (size < box.header_size || size > end - at) {
      return std::unexpected("box '" + box.type + "' at " + std::to_string(at) + " does not fit");
    }
    box.size = static_cast<std::size_t>(size);
    boxes.push_back(box);
    at += box.size;
  }
  return boxes;
}

// Skips the fixed fields of the entry type before listing its child boxes.
std::expected<std::vector<BoxSpan>, std::string> sample_entry_children(
    std::span<const std::uint8_t> bytes, const BoxSpan& entry) {
  auto fixed = entry_fixed_size(bytes, entry);
  if (!fixed) return std::unexpected(fixed.error());
  if (*fixed > entry.payload_size()) return std::unexpected("sample entry too short");
  return boxes_in(bytes, entry.payload_offset() + *fixed, entry.end());
}

// Descends through `path` one type at a time and takes the first match at each step except the
// last, where it takes match number `nth`. For example, {"moov","trak"} with nth 1 gives the
// second trak of the first moov.
std::expected<BoxSpan, std::string> find_box(std::span<const std::uint8_t> bytes,
                                             std::span<const std::string_view> path,
                                             std::size_t nth) {
  std::size_t begin = 0;
  std::size_t end = bytes.size();
  std::string parent;
  BoxSpan found;
  for (std::size_t step = 0; step < path.size(); ++step) {
    std::expected<std::vector<BoxSpan>, std::string> kids;
    // Inside stsd the 8-byte header fields are skipped; inside a sample entry its fixed part is
    // skipped.
    if (parent == "stsd") {
      kids = boxes_in(bytes, begin + 8, end);
    } else if (!parent.empty() && (is_visual_entry(parent) || is_audio_entry(parent))) {
      kids = sample_entry_children(bytes, found);
    } else {
      kids = boxes_in(bytes, begin, end);
    }
    if (!kids) return std::unexpected(kids.error());
    std::size_t wanted = step + 1 == path.size() ? nth : 0;
    auto match = std::ranges::find_if(
        *kids, [&](const BoxSpan& box) { return box.type == path[step] && wanted-- == 0; });
    if (match == kids->end()) return std::unexpected("no box '" + std::string(path[step]) + "'");
    found = *match;
    parent = found.type;
    begin = found.payload_offset();
    end = found.end();
  }
  return found;
}

// Returns only direct trak children of the moov, in file order.
std::expected<std::vector<BoxSpan>, std::string> trak_boxes(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kMoov[] = {"moov"};
  auto moov = find_box(bytes, kMoov);
  if (!moov) return std::unexpected(moov.error());
  auto kids = boxes_in(bytes, moov->payload_offset(), moov->end());
  if (!kids) return std::unexpected(kids.error());
  std::vector<BoxSpan> traks;
  for (const auto& kid : *kids) {
    if (kid.type == "trak") traks.push_back(kid);
  }
  return traks;
}

// Follows the first mdia, minf, stbl and stsd, then returns the first entry after the 8 stsd
// header bytes.
std::expected<BoxSpan, std::string> sample_entry_of(std::span<const std::uint8_t> bytes,
                                                    const BoxSpan& trak) {
  BoxSpan box = trak;
  for (std::string_view type : {"mdia", "minf", "stbl", "stsd"}) {
    auto kids = boxes_in(bytes, box.payload_offset(), box.end());
    if (!kids) return std::unexpected(kids.error());
    auto match = std::ranges::find_if(*kids, [&](const BoxSpan& b) { return b.type == type; });
    if (match == kids->end()) return std::unexpected("no box '" + std::string(type) + "'");
    box = *match;
  }
  auto entries = boxes_in(bytes, box.payload_offset() + 8, box.end());
  if (!entries) return std::unexpected(entries.error());
  if (entries->empty()) return std::unexpected("empty stsd");
  return entries->front();
}

// Descends through the ES (0x03), DecoderConfig (0x04) and DecoderSpecificInfo (0x05) descriptors
// and returns the last one's payload.
std::expected<std::vector<std::uint8_t>, std::string> esds_decoder_config(
    std::span<const std::uint8_t> bytes, const BoxSpan& esds) {
  std::size_t at = esds.payload_offset() + 4;  // version and flags
  const std::size_t end = esds.end();
  // Reads a descriptor tag and its variable-length size.
  auto descriptor = [&](std::uint8_t tag) -> std::expected<std::size_t, std::string> {
    if (at >= end || bytes[at] != tag)
      return std::unexpected("missing descriptor " + std::to_string(tag));
    ++at;
    // Sizes use up to four bytes of 7 bits each, with the top bit set while more follow: 80 80 80
    // 22 decodes to 34.
    std::size_t size = 0;
    for (int i = 0; i < 4; ++i) {
      if (at >= end) return std::unexpected("truncated descriptor size");
      const std::uint8_t b = bytes[at++];
      size = (size << 7) | (b & 0x7F);
      if ((b & 0x80) == 0) break;
    }
    if (size > end - at) return std::unexpected("descriptor runs past esds");
    return size;
  };
  if (auto es = descriptor(0x03); !es) return std::unexpected(es.error());
  // Three bytes of the ES descriptor are the 2-byte ES_ID and a flags byte whose top bits add
  // optional fields.
  if (end - at < 3) return std::unexpected("short ES descriptor");
  const std::uint8_t es_flags = bytes[at + 2];
  at += 3;
  if (es_flags & 0x80) at += 2;                               // dependsOn_ES_ID
  if (es_flags & 0x40) at += 1 + (at < end ? bytes[at] : 0);  // URL
  if (es_flags & 0x20) at += 2;                               // OCR_ES_Id
  if (auto config = descriptor(0x04); !config) return std::unexpected(config.error());
  at += 13;  // objectTypeIndication .. avgBitrate
  auto info = descriptor(0x05);
  if (!info) return std::unexpected(info.error());
  auto first = bytes.begin() + static_cast<std::ptrdiff_t>(at);
  return std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(*info));
}

// Lists each track's sample durations in file order. The default comes from trex, tfhd flag 0x8
// overrides it per traf, and trun flag 0x100 gives it per sample. trex values count only when the
// moov comes before the moofs.
std::expected<std::map<std::uint32_t, std::vector<std::uint32_t>>, std::string>
fragment_sample_durations(std::span<const std::uint8_t> bytes) {
  auto top = boxes_in(bytes, 0, bytes.size());
  if (!top) return std::unexpected(top.error());
  std::map<std::uint32_t, std::uint32_t> trex_durations;
  std::map<std::uint32_t, std::vector<std::uint32_t>> durations;
  // Checks that `length` bytes at payload offset `at` lie inside the box's payload.
  auto payload = [&](const BoxSpan& box, std::size_t at, std::size_t length) {
    return at + length <= box.payload_size();
  };
  for (const auto& box : *top) {
    // Child lists are built for every top box, but a parse error counts only for moov and moof, so
    // an mdat whose payload is not boxes is ignored.
    auto kids = boxes_in(bytes, box.payload_offset(), box.end());
    if (box.type == "moov") {
      if (!kids) return std::unexpected(kids.error());
      for (const auto& kid : *kids) {
        if (kid.type != "mvex") continue;
        auto trexes = boxes_in(bytes, kid.payload_offset(), kid.end());
        if (!trexes) return std::unexpected(trexes.error());
        for (const auto& trex : *trexes) {
          if (trex.type != "trex" || !payload(trex, 12, 4)) continue;
          trex_durations[get_u32(bytes, trex.payload_offset() + 4)] =
              get_u32(bytes, trex.payload_offset() + 12);
        }
      }
    }
    if (box.type != "moof") continue;
    if (!kids) return std::unexpected(kids.error());
    for (const auto& traf : *kids) {
      if (traf.type != "traf") continue;
      auto parts = boxes_in(bytes, traf.payload_offset(), traf.end());
      if (!parts) return std::unexpected(parts.error());
      std::uint32_t track_id = 0;
      std::uint32_t default_duration = 0;
      for (const auto& part : *parts) {
        const std::size_t p = part.payload_offset();
        if (part.type == "tfhd") {
          if (!payload(part, 4, 4)) return std::unexpected("short tfhd");
          const std::uint32_t flags = get_u32(bytes, p) & 0xFFFFFF;
          track_id = get_u32(bytes, p + 4);
          // Uses operator[], so a track with no trex gets a default duration of 0.
          default_duration = trex_durations[track_id];
          // Skips the base data offset (0x1) and the description index (0x2) to reach the default
          // duration.
          std::size_t at = 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0);
          if (flags & 0x8) {
            if (!payload(part, at, 4)) return std::unexpected("short tfhd");
            default_duration = get_u32(bytes, p + at);
          }
        } else if (part.type == "trun") {
          if (!payload(part, 4, 4)) return std::unexpected("short trun");
          const std::uint32_t flags = get_u32(bytes, p) & 0xFFFFFF;
          const std::uint32_t count = get_u32(bytes, p + 4);
          // Skips the data offset (0x1) and the first-sample flags (0x4).
          std::size_t at = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
          for (std::uint32_t i = 0; i < count; ++i) {
            std::uint32_t duration = default_duration;
            if (flags & 0x100) {
              if (!payload(part, at, 4)) return std::unexpected("short trun");
              duration = get_u32(bytes, p + at);
              at += 4;
            }
            at += ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
            durations[track_id].push_back(duration);
          }
        }
      }
    }
  }
  return durations;
}

std::expected<std::vector<std::uint8_t>, std::string> protect_fragmented(
    std::span<const std::uint8_t> clear, const CencOptions& options) {
  if (options.iv_size != 8 && options.iv_size != 16)
    return std::unexpected("IV size must be 8 or 16");
  auto top = boxes_in(clear, 0, clear.size());
  if (!top) return std::unexpected(top.error());
  // Samples are encrypted in this copy, which keeps the input layout so that input offsets still
  // address them.
  Bytes work(clear.begin(), clear.end());

  // The moov first (its sample entries say how to split samples), then every
  // moof with its samples, then the whole file written out in order.
  std::map<std::uint32_t, TrackPlan> plans;
  std::map<std::size_t, Node> rebuilt;  // by input offset
  for (const auto& box : *top) {
    if (box.type != "moov") continue;
    auto moov = parse_node(clear, box, "");
    if (!moov) return std::unexpected(moov.error());
    if (auto done = protect_moov(*moov, options, plans); !done)
      return std::unexpected(done.error());
    // Keyed by input offset, which the output loop uses to choose a rebuilt tree over copying the
    // raw bytes.
    rebuilt.emplace(box.offset, std::move(*moov));
  }
  // Also empty when the moov has no trak, since plans are created per trak.
  if (plans.empty()) return std::unexpected("no moov before the fragments");

  std::map<std::size_t, MoofFixups> fixups;
  std::uint64_t serial = 0;
  for (const auto& box : *top) {
    if (box.type != "moof") continue;
    auto moof = parse_node(clear, box, "");
    if (!moof) return std::unexpected(moof.error());
    // protect_moof works on the tree stored in the map, not on a local, so the MoofFixups pointers
    // refer to the nodes that are later written; map nodes do not move when more entries are
    // added.
    auto [it, inserted] = rebuilt.emplace(box.offset, std::move(*moof));
    MoofFixups& fix = fixups[box.offset];
    if (auto done = protect_moof(it->second, box.offset, work, options, plans, serial, fix);
        !done) {
      return std::unexpected(done.error());
    }
  }

  Bytes out;
  // Writes the boxes in input order. Boxes that were not rebuilt, such as mdat, are copied from
  // `work`, so they carry the encrypted samples.
  for (const auto& box : *top) {
    auto node = rebuilt.find(box.offset);
    if (node == rebuilt.end()) {
      auto first = work.begin() + static_cast<std::ptrdiff_t>(box.offset);
      out.insert(out.end(), first, first + static_cast<std::ptrdiff_t>(box.size));
      continue;
    }
    if (auto fix = fixups.find(box.offset); fix != fixups.end()) {
      // The moof grows by `growth`; the sample data behind it moves by
      // `shift` from where it was in the input.
      const std::int64_t growth =
          static_cast<std::int64_t>(node->second.size()) - static_cast<std::int64_t>(box.size);
      const std::int64_t shift =
          static_cast<std::int64_t>(out.size()) + growth - static_cast<std::int64_t>(box.offset);
      for (auto [trun, at] : fix->second.moof_relative) {
        put_u32(trun->head, at, static_cast<std::uint32_t>(get_u32(trun->head, at) + growth));
      }
      // Explicit bases are absolute file offsets, so they move by the full shift rather than by
      // the growth.
      for (Node* tfhd : fix->second.explicit_bases) {
        put_u64(tfhd->head, 8, get_u64(tfhd->head, 8) + static_cast<std::uint64_t>(shift));
      }
      // saio: where each traf's first senc record lands, from that traf's base.
      Bytes laid_out;
      // A trial layout of the patched moof. The patches change no lengths, so offsets found here
      // are the same in the final write.
      node->second.write(laid_out);
      auto trafs = boxes_in(laid_out, 8, laid_out.size());
      if (!trafs) return std::unexpected(trafs.error());
      std::vector<std::size_t> senc_records;  // offsets in the moof, per traf
      for (const auto& traf : *trafs) {
        if (traf.type != "traf") continue;
        auto kids = boxes_in(laid_out, traf.payload_offset(), traf.end());
        if (!kids) return std::unexpected(kids.error());
        auto senc = std::ranges::find_if(*kids, [](const BoxSpan& b) { return b.type == "senc"; });
        if (senc == kids->end()) return std::unexpected("senc missing after rewrite");
        // 8 skips the senc version/flags and sample count, so this is the first per-sample record.
        senc_records.push_back(senc->payload_offset() + 8);
      }
      const std::uint64_t moof_out = out.size();
      for (const auto& saio : fix->second.saio) {
        // Absolute position of the traf's first record in the output. With the moof at 2000 and
        // the record at 180 inside it, a base counted from the moof gives a saio of 180.
        const std::uint64_t record = moof_out + senc_records.at(saio.traf_index - 1);
        const std::uint64_t base =
            saio.explicit_base != nullptr ? get_u64(saio.explicit_base->head, 8) : moof_out;
        put_u32(saio.saio->head, 8, static_cast<std::uint32_t>(record - base));
      }
    }
    // Written after all patches, so the output carries the adjusted offsets.
    node->second.write(out);
  }
  return out;
}

}  // namespace vantorel::test
