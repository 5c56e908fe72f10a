// MPEG-2 transport stream numbers shared by the reader and the writer: the
// packet layout, the fixed PIDs and table ids, the stream kinds with their
// PMT stream_type, and the error kinds of both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vantorel {

inline constexpr std::size_t kTsPacketSize = 188;
inline constexpr uint8_t kTsSyncByte = 0x47;
inline constexpr std::size_t kTsHeaderSize = 4;
// Payload bytes of a packet without an adaptation field.
inline constexpr std::size_t kTsMaxPayload = kTsPacketSize - kTsHeaderSize;

inline constexpr uint16_t kTsPatPid = 0x0000;
inline constexpr uint16_t kTsNullPid = 0x1FFF;
inline constexpr uint16_t kTsMaxPid = 0x1FFF;

inline constexpr uint8_t kTsPatTableId = 0x00;
inline constexpr uint8_t kTsPmtTableId = 0x02;
// The CRC-32 that closes every PSI section.
inline constexpr std::size_t kTsCrcSize = 4;

// A PES header before its optional fields: start code (3), stream_id,
// PES_packet_length (2), two flag bytes and PES_header_data_length.
inline constexpr std::size_t kPesFixedHeader = 9;
// One PTS or DTS field.
inline constexpr std::size_t kPesTimestampSize = 5;

// Elementary stream kinds, with the stream_type a PMT gives them.
enum class TsStreamKind : uint8_t {
  H264 = 0,       // 0x1B
  Hevc = 1,       // 0x24
  AacAdts = 2,    // 0x0F
  MpegAudio = 3,  // 0x03 (MPEG-1 audio)
};

inline constexpr uint8_t kTsStreamTypeH264 = 0x1B;
inline constexpr uint8_t kTsStreamTypeHevc = 0x24;
inline constexpr uint8_t kTsStreamTypeAacAdts = 0x0F;
inline constexpr uint8_t kTsStreamTypeMpeg1Audio = 0x03;

constexpr uint8_t ts_stream_type(TsStreamKind kind) {
  switch (kind) {
    case TsStreamKind::H264:
      return kTsStreamTypeH264;
    case TsStreamKind::Hevc:
      return kTsStreamTypeHevc;
    case TsStreamKind::AacAdts:
      return kTsStreamTypeAacAdts;
    case TsStreamKind::MpegAudio:
      return kTsStreamTypeMpeg1Audio;
  }
  return 0;
}

// The kind a PMT stream_type stands for; nothing for the types not read.
constexpr std::optional<TsStreamKind> ts_stream_kind(uint8_t stream_type) {
  switch (stream_type) {
    case kTsStreamTypeH264:
      return TsStreamKind::H264;
    case kTsStreamTypeHevc:
      return TsStreamKind::Hevc;
    case kTsStreamTypeAacAdts:
      return TsStreamKind::AacAdts;
    case kTsStreamTypeMpeg1Audio:
      return TsStreamKind::MpegAudio;
    default:
      return std::nullopt;
  }
}

enum class TsErrorKind : uint8_t {
  InvalidPid = 0,             // writer; first: the PID
  UnknownPid = 1,             // writer; first: the PID
  LostSync = 2,               // reader
  CrcMismatch = 3,            // reader; first: stored CRC, second: computed CRC
  UnexpectedTableId = 4,      // reader; first: expected, second: found
  BadPesStartCode = 5,        // reader
  UnsupportedStreamType = 6,  // reader; first: the stream_type
};

struct TsError {
  TsErrorKind kind;
  uint32_t first = 0;
  uint32_t second = 0;

  friend bool operator==(const TsError&, const TsError&) = default;
};

}  // namespace vantorel
