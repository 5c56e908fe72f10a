// The AudioSpecificConfig inside an 'esds' box: the DecoderSpecificInfo of
// the DecoderConfigDescriptor of the ES_Descriptor (ISO/IEC 14496-1), found
// by decoding the descriptors with their variable-length sizes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace vantorel {

// Descriptor tags of ISO/IEC 14496-1 that an 'esds' box holds.
inline constexpr uint8_t kEsDescriptorTag = 0x03;
inline constexpr uint8_t kDecoderConfigTag = 0x04;
inline constexpr uint8_t kDecoderSpecificInfoTag = 0x05;
inline constexpr uint8_t kSlConfigTag = 0x06;

// `payload` is the esds box payload, version and flags included. Nothing
// when the descriptors do not lead to a non-empty DecoderSpecificInfo.
std::optional<std::span<const uint8_t>> esds_decoder_specific_info(
    std::span<const uint8_t> payload);

}  // namespace vantorel
