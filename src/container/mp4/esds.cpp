#include "container/mp4/esds.h"

#include "common/byte_reader.h"

namespace vantorel {
namespace {

struct Descriptor {
  uint8_t tag;
  std::span<const uint8_t> body;
};

// One descriptor: a tag byte, then a size of one to four bytes carrying 7
// bits each (the top bit says another byte follows), then the body.
std::optional<Descriptor> read_descriptor(ByteReader& r) {
  const auto tag = r.u8();
  if (!tag) return std::nullopt;
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = r.u8();
    if (!b) return std::nullopt;
    size = size << 7 | (*b & 0x7F);
    if ((*b & 0x80) == 0) break;
  }
  const auto body = r.bytes(size);
  if (!body) return std::nullopt;
  return Descriptor{*tag, *body};
}

// The first descriptor with `tag` among those that follow one another in r.
std::optional<std::span<const uint8_t>> find_descriptor(ByteReader r, uint8_t tag) {
  while (auto d = read_descriptor(r)) {
    if (d->tag == tag) return d->body;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::span<const uint8_t>> esds_decoder_specific_info(
    std::span<const uint8_t> payload) {
  ByteReader box(payload);
  if (!box.skip(4)) return std::nullopt;  // version and flags
  const auto es = find_descriptor(box, kEsDescriptorTag);
  if (!es) return std::nullopt;

  ByteReader r(*es);
  if (!r.skip(2)) return std::nullopt;  // ES_ID
  const auto flags = r.u8();
  if (!flags) return std::nullopt;
  if (*flags & 0x80 && !r.skip(2)) return std::nullopt;  // dependsOn_ES_ID
  if (*flags & 0x40) {                                   // URL
    const auto url_length = r.u8();
    if (!url_length || !r.skip(*url_length)) return std::nullopt;
  }
  if (*flags & 0x20 && !r.skip(2)) return std::nullopt;  // OCR_ES_Id

  const auto config = find_descriptor(r, kDecoderConfigTag);
  if (!config) return std::nullopt;
  ByteReader c(*config);
  // objectTypeIndication, streamType, bufferSizeDB, maxBitrate, avgBitrate
  if (!c.skip(13)) return std::nullopt;
  const auto info = find_descriptor(c, kDecoderSpecificInfoTag);
  if (!info || info->empty()) return std::nullopt;
  return info;
}

}  // namespace vantorel
