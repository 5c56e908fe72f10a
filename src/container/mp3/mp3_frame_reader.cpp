#include "container/mp3/mp3_frame_reader.h"

#include <algorithm>

namespace vantorel {

void Mp3FrameReader::push_bytes(std::span<const uint8_t> bytes) {
  if (failure_) return;  // nothing after a bad frame will ever be read
  tags_.push(bytes, input_);
}

std::expected<std::optional<SharedBytes>, Mp3Error> Mp3FrameReader::read_frame() {
  if (failure_) return std::unexpected(*failure_);
  const std::span<const uint8_t> in = input_.data();
  if (in.size() < kMp3HeaderSize) return std::nullopt;

  const auto header = parse_mp3_header(in.first<kMp3HeaderSize>());
  if (!header) {
    failure_ = header.error();
    input_.clear();
    return std::unexpected(header.error());
  }
  if (in.size() < header->frame_length) return std::nullopt;

  header_ = header->info;
  // Every valid frame is longer than a header and its CRC; the clamp keeps
  // the slice inside the frame all the same.
  const std::size_t start =
      std::min(header->frame_length, kMp3HeaderSize + (header->has_crc ? kMp3CrcSize : 0));
  SharedBytes payload = input_.slice(start, header->frame_length - start);
  input_.consume(header->frame_length);
  return payload;
}

}  // namespace vantorel
