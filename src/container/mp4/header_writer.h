// The header of a fragmented MP4 file: "ftyp" and a "moov" that describes
// every track with empty sample tables and announces fragments in "mvex".
// Both are pure functions of the track list.
#pragma once

#include <span>

#include "common/byte_writer.h"
#include "common/malloc_buffer.h"
#include "container/mp4/mp4_track_info.h"

namespace vantorel {

// Track ids as written: the caller's id + 1, so id 0 becomes track_ID 1. Id
// 0xFFFFFFFF has no such value and is refused before it gets here.
inline uint32_t mp4_track_key(uint32_t track_id) { return track_id + 1; }

// Largest codec configuration a track may carry; every box around it then
// fits its 32-bit size, and the "esds" descriptor sizes their 28 bits.
inline constexpr std::size_t kMaxMp4CodecConfig = std::size_t{1} << 20;

void write_ftyp(MallocBuffer& out, std::span<const Mp4TrackInfo> tracks);
void write_moov(MallocBuffer& out, std::span<const Mp4TrackInfo> tracks);

// The contents of one track's "minf" (its header is written by write_moov).
void write_minf(bool audio, const Mp4TrackInfo& track, MallocBuffer& out);

// The 36-byte unity transformation matrix of "mvhd" and "tkhd".
void write_unity_matrix(ByteWriter& w);

}  // namespace vantorel
