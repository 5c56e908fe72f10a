/*
 * Reads and writes the Opus identification header in its two layouts. Both parsers check their own
 * framing and then share read_fields, which reads one field sequence in either byte order and
 * checks channels and mapping table. Both writers first pass the header to check_mapping_table,
 * which raises a fault on a mismatch, and then write the fields in order.
 */
#include "common/opus_header.h"

#include <cstring>

#include "common/byte_reader.h"

namespace vantorel {
namespace {

constexpr char kOpusHeadMagic[] = "OpusHead";
constexpr std::size_t kOpusHeadMagicSize = sizeof(kOpusHeadMagic) - 1;
constexpr uint8_t kMajorVersionMask = 0xF0;
constexpr uint8_t kDopsVersion = 0;
constexpr uint8_t kOpusHeadVersion = 1;
// Version, channels, pre-skip, input rate, gain and family.
constexpr std::size_t kDopsFamilyZeroSize = 11;
constexpr uint8_t kMaxFamilyZeroChannels = 2;

enum class ByteOrder { Little, Big };

// Stream count and coupled count, then one byte per channel.
std::size_t mapping_table_size(uint8_t channels) { return 2 + std::size_t{channels}; }

// Reads the fields after the version byte; the checks are parse_opus_head's.
std::optional<OpusHeader> read_fields(ByteReader& r, ByteOrder order) {
  const bool le = order == ByteOrder::Little;
  const auto channels = r.u8();
  const auto pre_skip = le ? r.le16() : r.be16();
  const auto input_rate = le ? r.le32() : r.be32();
  const auto gain = le ? r.le16() : r.be16();
  const auto family = r.u8();
  // Every read must succeed, so a header cut short at any field gives nothing; zero channels is
  // refused as well.
  if (!channels || !pre_skip || !input_rate || !gain || !family || *channels == 0) {
    return std::nullopt;
  }
  OpusHeader out{*channels, *pre_skip, *input_rate, *gain, *family, {}};
  if (out.family == 0) {
    if (out.channels > kMaxFamilyZeroChannels) return std::nullopt;
    return out;
  }
  // For a family other than 0 with 6 channels the table is 2 + 6 = 8 bytes; fewer bytes left makes
  // the header invalid.
  const auto table = r.bytes(mapping_table_size(out.channels));
  if (!table) return std::nullopt;
  out.mapping_table = *table;
  return out;
}

}  // namespace

std::optional<OpusHeader> parse_opus_head(std::span<const uint8_t> bytes) {
  if (bytes.size() < kOpusHeadMagicSize ||
      std::memcmp(bytes.data(), kOpusHeadMagic, kOpusHeadMagicSize) != 0) {
    return std::nullopt;
  }
  ByteReader r(bytes.subspan(kOpusHeadMagicSize));
  const auto version = r.u8();
  // Only the upper nibble, the major version, must be 0, so versions 0 through 15 are accepted;
  // bytes after the mapping table are never read.
  if (!version || (*version & kMajorVersionMask) != 0) return std::nullopt;
  return read_fields(r, ByteOrder::Little);
}

std::optional<OpusHeader> parse_dops(std::span<const uint8_t> bytes) {
  // Eleven bytes is the shortest valid payload (version 1, channels 1, pre-skip 2, rate 4, gain 2,
  // family 1), so a shorter one is refused before any read.
  if (bytes.size() < kDopsFamilyZeroSize || bytes[0] != kDopsVersion) return std::nullopt;
  ByteReader r(bytes.subspan(1));
  auto header = read_fields(r, ByteOrder::Big);
  // Unlike an OpusHead packet, a dOps payload must end exactly where the mapping table ends;
  // trailing bytes make it invalid.
  if (!header || !r.at_end()) return std::nullopt;
  return header;
}

void check_mapping_table(const OpusHeader& header) {
  ensure(header.family == 0 ? header.mapping_table.empty()
                            : header.mapping_table.size() == mapping_table_size(header.channels),
         "Opus mapping table does not match its family");
}

void write_dops(ByteWriter& w, const OpusHeader& header) {
  check_mapping_table(header);
  w.u8(kDopsVersion);
  w.u8(header.channels);
  w.be16(header.pre_skip);
  w.be32(header.input_rate);
  w.be16(header.gain);
  w.u8(header.family);
  w.bytes(header.mapping_table);
}

void write_opus_head(ByteWriter& w, const OpusHeader& header) {
  check_mapping_table(header);
  w.bytes({reinterpret_cast<const uint8_t*>(kOpusHeadMagic), kOpusHeadMagicSize});
  w.u8(kOpusHeadVersion);
  w.u8(header.channels);
  w.le16(header.pre_skip);
  w.le32(header.input_rate);
  w.le16(header.gain);
  w.u8(header.family);
  w.bytes(header.mapping_table);
}

}  // namespace vantorel
