/*
 * Writes the 13-byte FLV file header, then tags: each has an 11-byte header, a body of prefix plus
 * payload, and a PreviousTagSize trailer. check_tag holds the rules that write_tag repeats, so a
 * caller can test several tags before writing any. Tags are refused until write_header has run.
 */
#include "container/flv/flv_writer.h"

#include "common/byte_writer.h"
#include "common/checked_math.h"

namespace vantorel {

void FlvWriter::write_header(bool has_audio, bool has_video, MallocBuffer& out) {
  ByteWriter w(out);
  w.bytes(std::span<const uint8_t>{reinterpret_cast<const uint8_t*>("FLV"), 3});
  w.u8(1);  // version
  // Bit 2 of the flags byte marks audio and bit 0 marks video.
  w.u8(uint8_t((has_audio ? 0x04 : 0) | (has_video ? 0x01 : 0)));
  // DataOffset points just past the nine header bytes; PreviousTagSize0 then follows.
  w.be32(kFlvFileHeaderSize);  // DataOffset
  w.be32(0);                   // PreviousTagSize0
  header_written_ = true;
}

std::expected<void, FlvError> FlvWriter::check_tag(std::span<const uint8_t> prefix,
                                                   std::span<const uint8_t> payload) const {
  if (!header_written_) return std::unexpected(FlvError{FlvErrorKind::HeaderNotWritten});
  // The saturating add keeps a huge prefix plus payload from wrapping below the limit.
  const std::size_t body_size = saturating_add(prefix.size(), payload.size());
  if (body_size > kFlvMaxBodySize) {
    return std::unexpected(FlvError{FlvErrorKind::TagTooLarge, body_size});
  }
  return {};
}

std::expected<void, FlvError> FlvWriter::write_tag(FlvTagKind kind, std::span<const uint8_t> prefix,
                                                   std::span<const uint8_t> payload,
                                                   uint32_t timestamp, MallocBuffer& out) const {
  if (auto checked = check_tag(prefix, payload); !checked) return checked;
  const std::size_t body_size = prefix.size() + payload.size();
  // The whole tag is reserved at once: a 2-byte prefix and a 100-byte payload need 117 bytes.
  out.reserve_more(kFlvTagOverhead + body_size);
  ByteWriter w(out);
  w.u8(uint8_t(kind));
  w.be24(uint32_t(body_size));
  // The low 24 bits come first, then the extended byte, the layout the reader puts back together.
  w.be24(timestamp & 0xFFFFFF);
  w.u8(uint8_t(timestamp >> 24));
  w.be24(0);  // stream id
  w.bytes(prefix);
  w.bytes(payload);
  // PreviousTagSize counts header and body but not itself: 113 for that tag.
  w.be32(uint32_t(body_size + kFlvTagHeaderSize));
  return {};
}

}  // namespace vantorel
