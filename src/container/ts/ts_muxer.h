// TsMuxer: the object behind the MPEG-TS muxer handle. It is the TsWriter of
// one program; every operation forwards to the writer and appends exactly
// the packets it produced. ts_kind_for_codec maps the codec numbering onto
// the stream kinds the writer takes.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "common/codec.h"
#include "common/malloc_buffer.h"
#include "container/ts/ts_writer.h"

namespace vantorel {

// The stream kind that carries `codec`: H.264, HEVC, AAC (in ADTS) and MP3
// (as MPEG-1 audio); nothing for every other codec.
constexpr std::optional<TsStreamKind> ts_kind_for_codec(Codec codec) {
  switch (codec) {
    case Codec::H264:
      return TsStreamKind::H264;
    case Codec::Hevc:
      return TsStreamKind::Hevc;
    case Codec::Aac:
      return TsStreamKind::AacAdts;
    case Codec::Mp3:
      return TsStreamKind::MpegAudio;
    default:
      return std::nullopt;
  }
}

class TsMuxer {
 public:
  // The errors of TsWriter::create.
  static std::expected<TsMuxer, TsError> create(uint16_t program_number, uint16_t pmt_pid,
                                                std::span<const TsProgramStream> streams);

  void write_pat_pmt(MallocBuffer& out) { writer_.write_pat_pmt(out); }

  std::expected<void, TsError> write_access_unit(uint16_t pid, std::span<const uint8_t> payload,
                                                 uint64_t pts, std::optional<uint64_t> dts,
                                                 bool random_access, MallocBuffer& out) {
    return writer_.write_access_unit(pid, payload, pts, dts, random_access, out);
  }

  const TsWriter& writer() const { return writer_; }

 private:
  explicit TsMuxer(TsWriter writer) : writer_(writer) {}

  TsWriter writer_;
};

}  // namespace vantorel
