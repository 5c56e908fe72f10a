// The Ogg page layout (RFC 3533) shared by the page reader and writer. All
// multi-byte fields are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vantorel {

inline constexpr uint8_t kOggCapturePattern[4] = {'O', 'g', 'g', 'S'};
inline constexpr std::size_t kOggVersionOffset = 4;
inline constexpr std::size_t kOggHeaderTypeOffset = 5;
inline constexpr std::size_t kOggGranuleOffset = 6;
inline constexpr std::size_t kOggSerialOffset = 14;
inline constexpr std::size_t kOggSequenceOffset = 18;
inline constexpr std::size_t kOggCrcOffset = 22;
inline constexpr std::size_t kOggSegmentCountOffset = 26;
// The fixed header; the segment table follows it.
inline constexpr std::size_t kOggPageHeaderSize = 27;

inline constexpr uint8_t kOggContinued = 0x01;
inline constexpr uint8_t kOggBeginOfStream = 0x02;
inline constexpr uint8_t kOggEndOfStream = 0x04;

// A lacing value of 255 says the packet goes on; anything less ends it.
inline constexpr uint8_t kOggLacingContinues = 255;
inline constexpr std::size_t kOggMaxSegments = 255;

// The longest packet that ends on the page it starts on: 254 lacing values
// of 255 and a last one of 254.
inline constexpr std::size_t kOggMaxPagePacket = 0xFE00;

// The page CRC: CRC-32 (polynomial 0x04C11DB7, MSB first, initial value 0,
// no final inversion) over the whole page with its CRC field taken as zero.
uint32_t ogg_page_crc(std::span<const uint8_t> page);

}  // namespace vantorel
