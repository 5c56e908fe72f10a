// The length of an Opus packet (RFC 6716, section 3.1) read from its TOC
// byte, in 48 kHz samples.
#pragma once

#include <cstdint>
#include <span>

namespace vantorel {

// Frame size by the TOC's configuration times the frame count by its code.
// An empty packet, and a code 2 or 3 packet without the byte that follows
// the TOC, last 0. A code 3 count of 0 is taken as 1.
int64_t opus_packet_duration(std::span<const uint8_t> packet);

}  // namespace vantorel
