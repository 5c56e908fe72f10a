// H.264 clips for the decoder's tests (made with x264_clip), with what the
// decoder is fed and checked against: the access units as ffmpeg's parser
// cuts them, and what trace_headers reads from each.
#ifndef VANTOREL_TESTS_SUPPORT_H264_DECODE_CLIPS_H
#define VANTOREL_TESTS_SUPPORT_H264_DECODE_CLIPS_H

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "support/ffmpeg.h"
#include "support/h264_clips.h"
#include "support/trace_headers.h"

namespace vantorel::test {

struct H264DecodeClip {
  const H264Clip* clip = nullptr;
  std::vector<FfmpegPacket> packets;  // access units, decode order
  std::vector<TracedPacket> traced;   // one per packet
};

// The recipes, I and P slices only unless named otherwise.
enum class H264Recipe {
  Main320,         // 320x240, 60 pictures, CAVLC Main, one reference (max_num_ref_frames 2)
  Main1080,        // 1920x1080 (1088 coded rows, cropped), 8 pictures
  TwoReferences,   // 320x240, 30 pictures, x264 -refs 2: P slices with two active references
  FrameNumWrap,    // 320x240, 80 pictures, intra refresh: frame_num wraps at 16
  CroppedTopLeft,  // 320x240 with 16 columns cropped on the left and 8 rows on top
  X264Default,     // High profile
  X264Baseline,    // Baseline: picture order count type 2
  TwoSlices,       // two slices per picture
  CabacP,          // Main profile with CABAC
};

// The clip, made on first use; a failure (no ffmpeg, say) is the message.
const std::expected<H264DecodeClip, std::string>& h264_decode_clip(H264Recipe recipe);

// The NAL units of an Annex B run (start codes and trailing zero bytes cut
// off), found with a scan of its own rather than the library's.
std::vector<std::span<const uint8_t>> nal_units_of(std::span<const uint8_t> annex_b);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_H264_DECODE_CLIPS_H
