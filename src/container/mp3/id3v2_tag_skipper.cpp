#include "container/mp3/id3v2_tag_skipper.h"

#include <algorithm>
#include <cstring>

namespace vantorel {
namespace {

constexpr uint8_t kFooterFlag = 0x10;
constexpr std::size_t kSizeOffset = 6;

// Whether `byte` can stand at `index` of a tag header.
bool fits_header(std::size_t index, uint8_t byte) {
  switch (index) {
    case 0:
      return byte == 'I';
    case 1:
      return byte == 'D';
    case 2:
      return byte == '3';
    case 3:  // major version
    case 4:  // revision
      return byte != 0xFF;
    case 5:  // flags
      return true;
    default:  // the size, 7 bits a byte
      return byte < 0x80;
  }
}

// The bytes after a whole header: the tag's body and its footer.
uint64_t tag_bytes_after_header(const std::array<uint8_t, kId3v2HeaderSize>& header) {
  uint64_t size = 0;
  for (std::size_t i = kSizeOffset; i < kId3v2HeaderSize; ++i) size = size << 7 | header[i];
  return size + ((header[5] & kFooterFlag) != 0 ? kId3v2HeaderSize : 0);
}

}  // namespace

void Id3v2TagSkipper::push(std::span<const uint8_t> bytes, ByteQueue& out) {
  while (!done_ && !bytes.empty()) {
    if (remaining_ != 0) {
      const std::size_t dropped =
          static_cast<std::size_t>(std::min<uint64_t>(remaining_, bytes.size()));
      remaining_ -= dropped;
      bytes = bytes.subspan(dropped);
      continue;
    }
    take_header_bytes(bytes, out);
  }
  if (done_) out.push(bytes);
}

void Id3v2TagSkipper::take_header_bytes(std::span<const uint8_t>& bytes, ByteQueue& out) {
  while (header_size_ < kId3v2HeaderSize && !bytes.empty()) {
    if (!fits_header(header_size_, bytes.front())) {
      // No tag: the bytes held so far are the start of the audio.
      out.push(std::span(header_).first(header_size_));
      header_size_ = 0;
      done_ = true;
      return;
    }
    header_[header_size_++] = bytes.front();
    bytes = bytes.subspan(1);
  }
  if (header_size_ < kId3v2HeaderSize) return;
  remaining_ = tag_bytes_after_header(header_);
  header_size_ = 0;
}

}  // namespace vantorel
