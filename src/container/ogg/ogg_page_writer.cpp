#include "container/ogg/ogg_page_writer.h"

#include <cstring>

#include "common/byte_writer.h"
#include "common/crc32.h"
#include "container/ogg/ogg_page.h"

namespace vantorel {

std::expected<void, OggError> OggPageWriter::write_page(std::span<const uint8_t> payload,
                                                        uint64_t granule, bool end_of_stream,
                                                        MallocBuffer& out) {
  if (payload.size() > kOggMaxPagePacket) {
    return std::unexpected(OggError{OggErrorKind::PacketTooLarge, payload.size()});
  }
  uint8_t header_type = started_ ? 0 : kOggBeginOfStream;
  if (end_of_stream) header_type |= kOggEndOfStream;
  started_ = true;

  // Whole segments of 255, then one shorter segment that ends the packet (0
  // when the length is a multiple of 255).
  const std::size_t full_segments = payload.size() / kOggLacingContinues;
  const std::size_t segments = full_segments + 1;
  const std::size_t page_length = kOggPageHeaderSize + segments + payload.size();
  const std::size_t page_start = out.size();
  out.reserve_more(page_length);

  ByteWriter w(out);
  w.bytes(kOggCapturePattern);
  w.u8(0);  // stream structure version
  w.u8(header_type);
  w.le64(granule);
  w.le32(serial_);
  w.le32(sequence_);
  w.zeros(4);  // CRC, filled in below
  w.u8(static_cast<uint8_t>(segments));
  uint8_t* lacing = out.grow(segments);
  std::memset(lacing, kOggLacingContinues, full_segments);
  lacing[full_segments] = static_cast<uint8_t>(payload.size() % kOggLacingContinues);
  w.bytes(payload);

  // The CRC field is still zero, so the page's CRC is that of its bytes.
  uint8_t* page = out.data() + page_start;
  store_le32(page + kOggCrcOffset, crc32_ogg({page, page_length}));
  ++sequence_;  // wraps to 0 after 4294967295
  return {};
}

}  // namespace vantorel
