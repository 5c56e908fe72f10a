/*
 * Parses the FLV file header once, then tags, from the front of a byte queue. It waits whenever
 * data is short and fails for good on a bad signature, an oversized DataOffset or an unknown tag
 * type. fail records the error and drops the buffer, after which push_bytes ignores input. Tag
 * bodies are sliced out before the queue is consumed.
 */
#include "container/flv/flv_reader.h"

#include <algorithm>

#include "common/byte_reader.h"

namespace vantorel {
namespace {

bool known_tag_type(uint8_t type) {
  return type == uint8_t(FlvTagKind::Audio) || type == uint8_t(FlvTagKind::Video) ||
         type == uint8_t(FlvTagKind::Script);
}

}  // namespace

void FlvReader::push_bytes(std::span<const uint8_t> bytes) {
  if (failure_) return;  // nothing after a bad tag will ever be read
  input_.push(bytes);
}

std::unexpected<FlvError> FlvReader::fail(FlvError error) {
  failure_ = error;
  input_.clear();
  return std::unexpected(error);
}

std::expected<bool, FlvError> FlvReader::read_header() {
  const std::span<const uint8_t> in = input_.data();
  if (in.size() < kFlvFileHeaderSize) return false;
  // Only the signature is checked; the version byte is not read.
  if (in[0] != 'F' || in[1] != 'L' || in[2] != 'V') return fail({FlvErrorKind::BadSignature});
  // DataOffset is the big-endian 32-bit field at bytes 5 to 8.
  const uint64_t data_offset = load_be32(in.data() + 5);
  // The bound is checked before waiting, so a huge offset fails at once instead of stalling the
  // reader.
  if (data_offset > kFlvMaxDataOffset) {
    return fail({FlvErrorKind::DataOffsetTooLarge, data_offset});
  }
  // The header and PreviousTagSize0; a DataOffset below 9 is taken as
  // written, which never reaches past the nine bytes already present.
  const uint64_t header_end = data_offset + kFlvPreviousTagSize;
  // A DataOffset of 9 needs 13 bytes: nine for the header and four for PreviousTagSize0.
  if (in.size() < header_end) return false;
  // In the flags byte, bit 2 marks audio and bit 0 marks video.
  has_audio_ = (in[4] & 0x04) != 0;
  has_video_ = (in[4] & 0x01) != 0;
  input_.consume(static_cast<std::size_t>(header_end));
  header_read_ = true;
  return true;
}

std::expected<std::optional<FlvTag>, FlvError> FlvReader::read_tag() {
  if (failure_) return std::unexpected(*failure_);
  if (!header_read_) {
    auto header = read_header();
    if (!header) return std::unexpected(header.error());
    if (!*header) return std::nullopt;
  }
  const std::span<const uint8_t> in = input_.data();
  if (in.size() < kFlvTagHeaderSize) return std::nullopt;
  // The type is checked as soon as the 11-byte tag header is present, before waiting for the body.
  if (!known_tag_type(in[0])) return fail({FlvErrorKind::UnknownTagType, in[0]});
  // At most 2^24 - 1 + 15 bytes: the size field cannot claim more.
  const std::size_t body_size = load_be24(in.data() + 1);
  // The reader waits for header, body and trailer; a 100-byte body needs 115 bytes. The
  // PreviousTagSize value is never checked.
  if (in.size() < body_size + kFlvTagOverhead) return std::nullopt;

  FlvTag tag;
  tag.kind = static_cast<FlvTagKind>(in[0]);
  // Byte 7 is the extended timestamp, supplying the high 8 bits above the 24-bit field at bytes 4
  // to 6.
  tag.timestamp = uint32_t(in[7]) << 24 | load_be24(in.data() + 4);
  tag.body = input_.slice(kFlvTagHeaderSize, body_size);
  input_.consume(body_size + kFlvTagOverhead);
  return tag;
}

}  // namespace vantorel
