// Raw H.264 (Annex B) clips made with ffmpeg and libx264 for tests, each made
// once per test run (support/input_cache.h) and kept until the run ends.
#ifndef VANTOREL_TESTS_SUPPORT_H264_CLIPS_H
#define VANTOREL_TESTS_SUPPORT_H264_CLIPS_H

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/ffmpeg.h"

namespace vantorel::test {

struct X264Recipe {
  std::string name;  // unique per recipe: the clip is made once per name
  std::string size = "320x240";
  int frames = 30;
  std::vector<std::string> codec_args;  // after "-c:v libx264"
};

// Inside the decoders' H.264 subset: Main profile, CAVLC, I and P slices
// only, picture order count type 0 (B-frames allowed, so x264 writes type 0,
// but never used), one reference, no weighted prediction; x264 writes
// max_num_ref_frames 2 and 4-bit frame_num and pic_order_cnt_lsb, which wrap
// after 16 and 8 frames. `x264_params` are added to the recipe's
// -x264-params (for example "deblock=-2,1" or "keyint=12:open-gop=1").
X264Recipe x264_subset_recipe(std::string name, std::string size, int frames,
                              std::string_view x264_params = "");

struct H264Clip {
  std::filesystem::path path;  // a .h264 file
  Bytes bytes;
};

// The clip of `recipe` (testsrc2 at 25 fps, yuv420p), made on first use.
const std::expected<H264Clip, std::string>& x264_clip(const X264Recipe& recipe);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_H264_CLIPS_H
