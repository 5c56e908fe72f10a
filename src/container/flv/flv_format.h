// Layout constants of the FLV file header, tag header and the tag bodies
// that carry H.264, AAC and MP3.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantorel {

inline constexpr std::size_t kFlvFileHeaderSize = 9;   // up to DataOffset
inline constexpr std::size_t kFlvPreviousTagSize = 4;  // the trailer after each tag
inline constexpr std::size_t kFlvTagHeaderSize = 11;
inline constexpr std::size_t kFlvTagOverhead = kFlvTagHeaderSize + kFlvPreviousTagSize;
// DataSize is a 24-bit field.
inline constexpr std::size_t kFlvMaxBodySize = (std::size_t{1} << 24) - 1;
// The header's DataOffset is 9 in every FLV file; larger values are taken
// (the bytes between are skipped) up to this bound, so that a hostile
// header cannot make the reader wait for gigabytes of padding.
inline constexpr uint64_t kFlvMaxDataOffset = uint64_t{1} << 20;

enum class FlvTagKind : uint8_t { Audio = 8, Video = 9, Script = 18 };

// First bytes of the bodies the muxer writes and the reader recognises.
inline constexpr uint8_t kFlvSoundFormatAac = 10;  // high nibble of an audio body's byte 0
inline constexpr uint8_t kFlvSoundFormatMp3 = 2;
inline constexpr uint8_t kFlvCodecIdAvc = 7;       // low nibble of a video body's byte 0
inline constexpr uint8_t kFlvAacByte = 0xAF;       // AAC, 44 kHz, 16-bit, stereo
inline constexpr uint8_t kFlvMp3Byte = 0x2F;       // MP3, 44 kHz, 16-bit, stereo
inline constexpr uint8_t kFlvAvcKeyByte = 0x17;    // key frame, AVC
inline constexpr uint8_t kFlvAvcInterByte = 0x27;  // inter frame, AVC
inline constexpr uint8_t kFlvSequenceHeader = 0;   // AACPacketType / AVCPacketType
inline constexpr uint8_t kFlvRawData = 1;          // raw AAC frame / AVC NALUs
inline constexpr std::size_t kFlvAacPrefixSize = 2;
inline constexpr std::size_t kFlvMp3PrefixSize = 1;
inline constexpr std::size_t kFlvAvcPrefixSize = 5;  // byte 0, packet type, composition time

// The signed 24-bit composition time field.
inline constexpr int32_t kFlvMinCompositionTime = -(int32_t{1} << 23);
inline constexpr int32_t kFlvMaxCompositionTime = (int32_t{1} << 23) - 1;

}  // namespace vantorel
