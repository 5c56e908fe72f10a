// Hand-made Ogg pages for the reader and demuxer tests: any header field,
// whole packets and an unfinished tail, with a correct CRC unless asked to
// break it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "common/byte_writer.h"
#include "common/crc32.h"
#include "common/malloc_buffer.h"

namespace vantorel::test::ogg {

using PageBytes = std::vector<uint8_t>;

struct OggPageFields {
  std::vector<PageBytes> packets;  // each one ends on this page
  // The start of a packet that goes on on the next page; its length must be
  // a multiple of 255, since every lacing value of it is 255.
  PageBytes unfinished;
  uint8_t header_type = 0;
  uint64_t granule = 0;
  uint32_t serial = 0x0A0B0C0D;
  uint32_t sequence = 0;
  uint8_t version = 0;
  uint32_t crc_xor = 0;  // flipped into the stored CRC
};

inline PageBytes ogg_page(const OggPageFields& fields) {
  PageBytes lacing;
  PageBytes body;
  for (const auto& packet : fields.packets) {
    lacing.insert(lacing.end(), packet.size() / 255, 255);
    lacing.push_back(static_cast<uint8_t>(packet.size() % 255));
    body.insert(body.end(), packet.begin(), packet.end());
  }
  lacing.insert(lacing.end(), fields.unfinished.size() / 255, 255);
  body.insert(body.end(), fields.unfinished.begin(), fields.unfinished.end());

  MallocBuffer out;
  ByteWriter w(out);
  w.bytes(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>("OggS"), 4));
  w.u8(fields.version);
  w.u8(fields.header_type);
  w.le64(fields.granule);
  w.le32(fields.serial);
  w.le32(fields.sequence);
  w.zeros(4);
  w.u8(static_cast<uint8_t>(lacing.size()));
  w.bytes(lacing);
  w.bytes(body);
  PageBytes page(out.data(), out.data() + out.size());
  store_le32(page.data() + 22, crc32_ogg(page) ^ fields.crc_xor);
  return page;
}

inline PageBytes concat(std::initializer_list<PageBytes> parts) {
  PageBytes out;
  for (const auto& piece : parts) out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

}  // namespace vantorel::test::ogg
