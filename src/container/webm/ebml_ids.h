// Matroska/WebM element IDs, as the big-endian value of all their bytes,
// marker bits included (so Segment, a 4-byte ID, is 0x18538067).
#pragma once

#include <cstdint>

namespace vantorel::ebml_id {

// EBML header
inline constexpr uint32_t kEbml = 0x1A45DFA3;
// Two-byte IDs: the first byte 0x42 has its top set bit at bit 6, so read_ebml_id reads length 2,
// and ebml_id_length agrees (bit width 15, so 2 bytes).
inline constexpr uint32_t kEbmlVersion = 0x4286;
inline constexpr uint32_t kEbmlReadVersion = 0x42F7;
inline constexpr uint32_t kEbmlMaxIdLength = 0x42F2;
inline constexpr uint32_t kEbmlMaxSizeLength = 0x42F3;
inline constexpr uint32_t kDocType = 0x4282;
inline constexpr uint32_t kDocTypeVersion = 0x4287;
inline constexpr uint32_t kDocTypeReadVersion = 0x4285;

// Top level
inline constexpr uint32_t kSegment = 0x18538067;
// Four-byte IDs like the Segment above: a first byte of 0x11 to 0x1F has three leading zero bits,
// so length 4.
inline constexpr uint32_t kSeekHead = 0x114D9B74;
// Children of a master may take fewer bytes than the master, as here with 2 against SeekHead's 4.
inline constexpr uint32_t kSeek = 0x4DBB;
inline constexpr uint32_t kInfo = 0x1549A966;
inline constexpr uint32_t kTracks = 0x1654AE6B;
inline constexpr uint32_t kCues = 0x1C53BB6B;
inline constexpr uint32_t kCluster = 0x1F43B675;

// Info
inline constexpr uint32_t kTimecodeScale = 0x2AD7B1;

// Tracks
inline constexpr uint32_t kTrackEntry = 0xAE;
inline constexpr uint32_t kTrackNumber = 0xD7;
inline constexpr uint32_t kTrackType = 0x83;
inline constexpr uint32_t kCodecId = 0x86;
inline constexpr uint32_t kCodecPrivate = 0x63A2;
// Three-byte ID: the first byte 0x23 has two leading zeros, so length 3.
inline constexpr uint32_t kDefaultDuration = 0x23E383;
inline constexpr uint32_t kCodecDelay = 0x56AA;
inline constexpr uint32_t kVideo = 0xE0;
// One-byte IDs have bit 7 set, which ebml_id_length requires of every ID (id >= 0x80).
inline constexpr uint32_t kPixelWidth = 0xB0;
inline constexpr uint32_t kPixelHeight = 0xBA;
inline constexpr uint32_t kAudio = 0xE1;
inline constexpr uint32_t kSamplingFrequency = 0xB5;
inline constexpr uint32_t kChannels = 0x9F;

// Cues
inline constexpr uint32_t kCuePoint = 0xBB;
inline constexpr uint32_t kCueTrackPositions = 0xB7;

// Clusters
inline constexpr uint32_t kTimecode = 0xE7;
// These elements carry the data that parse_block reads; BlockHeader::keyframe applies to
// SimpleBlock only.
inline constexpr uint32_t kSimpleBlock = 0xA3;
inline constexpr uint32_t kBlockGroup = 0xA0;
inline constexpr uint32_t kBlock = 0xA1;
inline constexpr uint32_t kBlockDuration = 0x9B;
inline constexpr uint32_t kReferenceBlock = 0xFB;

// Anywhere
inline constexpr uint32_t kVoid = 0xEC;

}  // namespace vantorel::ebml_id
