/*
 * Turns each H264Recipe into an x264 recipe and makes its clip once. It then pairs the clip's
 * access units, as ffmpeg_packets cuts them, with what trace_headers reads from each, and requires
 * both lists to have the same length. nal_units_of stands apart and splits an Annex B run on
 * three-byte start codes.
 */
#include "support/h264_decode_clips.h"

#include <utility>

#include "support/made_once.h"

namespace vantorel::test {
namespace {

X264Recipe recipe_of(H264Recipe recipe) {
  switch (recipe) {
    case H264Recipe::Main320:
      return x264_subset_recipe("decode-main320", "320x240", 60);
    case H264Recipe::Main1080:
      return x264_subset_recipe("decode-main1080", "1920x1080", 8);
    case H264Recipe::TwoReferences: {
      X264Recipe r = x264_subset_recipe("decode-refs2", "320x240", 10);
      // Replaces the value after "-refs"; stopping one short of the end keeps the look-ahead
      // inside the list.
      for (std::size_t i = 0; i + 1 < r.codec_args.size(); ++i) {
        if (r.codec_args[i] == "-refs") r.codec_args[i + 1] = "2";
      }
      return r;
    }
    case H264Recipe::FrameNumWrap:
      return x264_subset_recipe("decode-wrap", "320x240", 80, "intra-refresh=1:keyint=10");
    case H264Recipe::CroppedTopLeft: {
      X264Recipe r = x264_subset_recipe("decode-cropped", "320x240", 10);
      // The bitstream filter rewrites the SPS cropping fields after encoding and leaves the coded
      // pictures as they are.
      r.codec_args.insert(r.codec_args.end(), {"-bsf:v", "h264_metadata=crop_left=16:crop_top=8"});
      return r;
    }
    case H264Recipe::X264Default:
      // No subset arguments: x264's own defaults, at the struct's default size of 320x240.
      return X264Recipe{.name = "decode-x264-default", .frames = 10};
    case H264Recipe::X264Baseline:
      return X264Recipe{
          .name = "decode-x264-baseline", .frames = 10, .codec_args = {"-profile:v", "baseline"}};
    case H264Recipe::TwoSlices:
      return x264_subset_recipe("decode-two-slices", "320x240", 4, "slices=2");
    case H264Recipe::CabacP: {
      X264Recipe r = x264_subset_recipe("decode-cabac", "320x240", 4);
      for (std::size_t i = 0; i + 1 < r.codec_args.size(); ++i) {
        if (r.codec_args[i] == "-coder") r.codec_args[i + 1] = "1";
      }
      return r;
    }
  }
  return {};
}

struct DecodeClipCase {
  std::string name;
  H264Recipe recipe;
};

std::expected<H264DecodeClip, std::string> make_decode_clip(const DecodeClipCase& c,
                                                            const TempDir& dir) {
  const auto& made = x264_clip(recipe_of(c.recipe));
  if (!made) return std::unexpected(made.error());
  H264DecodeClip clip;
  // Points into the cached x264_clip result, which the cache keeps for the whole run.
  clip.clip = &*made;
  auto packets = ffmpeg_packets(made->path, dir, "0:v:0");
  if (!packets) return std::unexpected(packets.error());
  clip.packets = std::move(packets->packets);
  auto traced = trace_headers(made->path);
  if (!traced) return std::unexpected(traced.error());
  for (auto& packet : *traced) {
    // Entries marked as extradata are dropped so the rest line up one to one with the access
    // units.
    if (!packet.extradata) clip.traced.push_back(std::move(packet));
  }
  if (clip.traced.size() != clip.packets.size()) {
    return std::unexpected("trace_headers listed " + std::to_string(clip.traced.size()) +
                           " packets of " + std::to_string(clip.packets.size()));
  }
  return clip;
}

}  // namespace

const std::expected<H264DecodeClip, std::string>& h264_decode_clip(H264Recipe recipe) {
  const X264Recipe x264 = recipe_of(recipe);
  return made_once<make_decode_clip>(DecodeClipCase{x264.name, recipe});
}

std::vector<std::span<const uint8_t>> nal_units_of(std::span<const uint8_t> annex_b) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 3 <= annex_b.size(); ++i) {
    if (annex_b[i] == 0 && annex_b[i + 1] == 0 && annex_b[i + 2] == 1) {
      starts.push_back(i + 3);
      // Skips the start code; with the loop's own increment, the scan resumes at the first payload
      // byte.
      i += 2;
    }
  }
  std::vector<std::span<const uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annex_b.size();
    while (end > starts[k] && annex_b[end - 1] == 0) --end;
    units.push_back(annex_b.subspan(starts[k], end - starts[k]));
  }
  return units;
}

}  // namespace vantorel::test
