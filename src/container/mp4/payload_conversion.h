// Conversion of one packet payload into the form MP4 samples carry: H.264
// and HEVC from Annex B byte streams (start codes) to 4-byte length
// prefixes, AAC from ADTS frames to raw access units. When the payload
// carries what is needed, the codec configuration is built from it too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "common/shared_bytes.h"

namespace vantorel {

struct ConvertedPayload {
  SharedBytes sample;  // the bytes to store; the input itself when nothing was converted
  SharedBytes config;  // "avcC"/"hvcC" payload or AudioSpecificConfig; empty when none
};

// Walks the NAL units of an Annex B byte stream.
struct AnnexbNalIterator {
  std::span<const uint8_t> bytes;
  std::size_t position = 0;
};

// The next NAL unit (never empty), or nothing at the end. Zero bytes in front
// of the following start code stay part of the unit.
std::optional<std::span<const uint8_t>> next_annexb_nal(AnnexbNalIterator& it);

// True when the payload begins with 00 00 01 or 00 00 00 01.
bool begins_with_start_code(std::span<const uint8_t> payload);

// Annex B H.264 to length-prefixed samples; the configuration is an "avcC"
// payload when the access unit holds an SPS and a PPS, each under 64 KiB.
// A payload not starting with a start code is passed on as it is.
ConvertedPayload annexb_to_avcc(const SharedBytes& payload);

// The same for HEVC; the configuration is an "hvcC" payload when the access
// unit holds a VPS, an SPS and a PPS (each under 64 KiB) and the SPS parses.
ConvertedPayload annexb_to_hvcc(const SharedBytes& payload);

// An ADTS frame to its raw access unit, with a 2-byte AudioSpecificConfig
// built from its header. Anything else is passed on as it is.
ConvertedPayload adts_to_raw_aac(const SharedBytes& payload);

}  // namespace vantorel
