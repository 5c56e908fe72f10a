// PES packets: the header fields the demuxer uses and the payload behind the
// header, parsed from the bytes one PID collected between two starts.
#pragma once

#include <cstdint>
#include <expected>

#include "common/shared_bytes.h"
#include "container/ts/ts_constants.h"

namespace vantorel {

struct PesPacket {
  bool has_dts = false;
  uint64_t dts = 0;     // 33 bits; meaningful only with has_dts
  SharedBytes payload;  // the bytes after the PES header
  uint64_t pts = 0;     // 33 bits; 0 when the PES carries none
  uint16_t pid = 0;
  bool random_access = false;  // of the transport packet that started the PES
};

// A 33-bit PTS or DTS from its 5-byte field; marker bits and the 4-bit
// prefix are not checked.
uint64_t read_pes_timestamp(const uint8_t* field);

// Parses one whole PES. The payload is a slice of `pes`, so it shares its
// storage. Error BadPesStartCode when the start code is missing or the
// header does not fit in the bytes.
std::expected<PesPacket, TsError> parse_pes(const SharedBytes& pes, uint16_t pid,
                                            bool random_access);

}  // namespace vantorel
