/*
 * Pushed bytes queue in the input. A poll drains the packet queue and, when it is empty, takes the
 * next whole page from the head of the input. Each page is checked before any state changes, then
 * cut by its lacing values: packets that end on it are queued, and a tail ending in 255 waits in
 * the partial buffer. The first failed check latches the error and drops all held bytes.
 */
#include "container/ogg/ogg_page_reader.h"

#include <cstring>
#include <utility>

#include "common/byte_reader.h"
#include "common/fault.h"
#include "container/ogg/ogg_page.h"

namespace vantorel {
namespace {

// The page's lacing values (its segment table).
std::span<const uint8_t> lacing_of(std::span<const uint8_t> page, std::size_t segments) {
  return page.subspan(kOggPageHeaderSize, segments);
}

// Bytes up to and including the first segment that ends a packet, or the
// whole body when none does: what a pending packet gains from this page.
std::size_t continuation_length(std::span<const uint8_t> lacing) {
  // Example: lacing {255, 255, 10, 40} gives 255 + 255 + 10 = 520, and the 40 belongs to a new
  // packet.
  std::size_t length = 0;
  for (uint8_t value : lacing) {
    length += value;
    if (value != kOggLacingContinues) break;
  }
  return length;
}

}  // namespace

void OggPageReader::push_bytes(std::span<const uint8_t> bytes) {
  if (failure_) return;  // nothing after a bad page will ever be read
  input_.push(bytes);
}

std::expected<std::optional<OggPacket>, OggError> OggPageReader::poll_packet() {
  // A page may end no packet (all its values are 255, or it has no segments), so reading repeats
  // until a packet is queued, the input runs short or a check fails.
  while (packets_.empty()) {
    if (failure_) return std::unexpected(*failure_);
    auto page = read_page();
    if (!page) return std::unexpected(page.error());
    if (!*page) return std::nullopt;
  }
  OggPacket packet = std::move(packets_.front());
  packets_.pop_front();
  return packet;
}

std::unexpected<OggError> OggPageReader::fail(OggError error) {
  failure_ = error;
  input_.clear();
  partial_ = MallocBuffer();
  continued_ = false;
  return std::unexpected(error);
}

std::expected<bool, OggError> OggPageReader::read_page() {
  const std::span<const uint8_t> in = input_.data();
  if (in.size() < kOggPageHeaderSize) return false;
  if (std::memcmp(in.data(), kOggCapturePattern, sizeof kOggCapturePattern) != 0) {
    return fail({OggErrorKind::BadCapturePattern});
  }
  if (in[kOggVersionOffset] != 0) return fail({OggErrorKind::BadVersion, in[kOggVersionOffset]});

  const std::size_t segments = in[kOggSegmentCountOffset];
  if (in.size() < kOggPageHeaderSize + segments) return false;
  std::size_t page_length = kOggPageHeaderSize + segments;
  for (uint8_t value : lacing_of(in, segments)) page_length += value;
  if (in.size() < page_length) return false;
  const std::span<const uint8_t> page = in.first(page_length);

  const bool continued_bit = page[kOggHeaderTypeOffset] & kOggContinued;
  // A continued page with no packet pending stops the reader, and so does a fresh page while a
  // packet waits.
  if (continued_bit != continued_) return fail({OggErrorKind::BadContinuation, continued_bit});
  const uint32_t stored = load_le32(page.data() + kOggCrcOffset);
  const uint32_t computed = ogg_page_crc(page);
  if (stored != computed) return fail({OggErrorKind::BadCrc, stored, computed});

  // The joined length is checked before cutting, so a refused page leaves the partial buffer as it
  // was.
  if (continued_) {
    const std::size_t joined = partial_.size() + continuation_length(lacing_of(page, segments));
    if (joined > kOggMaxJoinedPacket) return fail({OggErrorKind::JoinedPacketTooLarge, joined});
  }
  cut_packets(page, segments);
  // The page is consumed only after cutting, because single-page packets are sliced from the input
  // at the page's own offsets. Those offsets match because the page starts the input.
  input_.consume(page_length);
  return true;
}

void OggPageReader::cut_packets(std::span<const uint8_t> page, std::size_t segments) {
  const std::span<const uint8_t> lacing = lacing_of(page, segments);
  const uint8_t header_type = page[kOggHeaderTypeOffset];
  OggPacket fields;
  fields.granule = load_le64(page.data() + kOggGranuleOffset);
  fields.serial = load_le32(page.data() + kOggSerialOffset);
  fields.bos = header_type & kOggBeginOfStream;
  fields.eos = header_type & kOggEndOfStream;
  for (uint8_t value : lacing) fields.packets_in_page += value != kOggLacingContinues;

  const std::size_t body = kOggPageHeaderSize + segments;
  std::size_t start = body;  // page offset of the packet being cut
  std::size_t end = body;
  for (uint8_t value : lacing) {
    end += value;
    if (value == kOggLacingContinues) continue;
    // A value below 255, 0 included, ends a packet; a 0 after a run of 255s ends one whose length
    // is a multiple of 255.
    OggPacket& packet = packets_.emplace_back(fields);
    if (continued_) {
      partial_.append(page.subspan(start, end - start));
      packet.payload = SharedBytes::adopt(std::move(partial_));
      partial_ = MallocBuffer();
      continued_ = false;
    } else {
      packet.payload = input_.slice(start, end - start);
    }
    ++fields.index;
    start = end;
  }
  // With no segments the pending state stays as it was. A packet spread over many all-255 pages
  // keeps growing here until the joined limit stops it.
  if (!lacing.empty() && lacing.back() == kOggLacingContinues) {
    partial_.append(page.subspan(start, end - start));
    continued_ = true;
  }
  ensure(end == page.size(), "Ogg lacing values disagree with the page length");
}

}  // namespace vantorel
