/*
 * Builds the ffmpeg arguments for libx264 test clips and caches each clip's file and bytes.
 * x264_subset_recipe fixes the options that keep x264 inside the decoders' subset, and x264_clip
 * hands a recipe to made_once, which calls make_clip to encode the testsrc2 source and read the
 * file back.
 */
#include "support/h264_clips.h"

#include <utility>

#include "support/input_cache.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

std::expected<H264Clip, std::string> make_clip(const X264Recipe& recipe, const TempDir&) {
  std::vector<std::string> args{"-f",        "lavfi",
                                "-i",        "testsrc2=size=" + recipe.size + ":rate=25",
                                "-frames:v", std::to_string(recipe.frames),
                                "-c:v",      "libx264"};
  // The recipe's codec arguments follow "-c:v libx264" so they apply to that encoder; the pixel
  // format comes after them.
  args.insert(args.end(), recipe.codec_args.begin(), recipe.codec_args.end());
  args.insert(args.end(), {"-pix_fmt", "yuv420p"});
  auto made = ffmpeg_made(args, ".h264");
  if (!made) return std::unexpected(made.error());
  H264Clip clip;
  clip.path = *made;
  auto bytes = read_file(clip.path);
  if (!bytes) return std::unexpected(bytes.error());
  clip.bytes = std::move(*bytes);
  return clip;
}

}  // namespace

X264Recipe x264_subset_recipe(std::string name, std::string size, int frames,
                              std::string_view x264_params) {
  std::string params = "b-bias=-100:b-adapt=1:weightp=0:b-pyramid=0";
  // Extra parameters join the fixed ones with a colon, so "keyint=12" makes the single value
  // "...:b-pyramid=0:keyint=12".
  if (!x264_params.empty()) params += ":" + std::string(x264_params);
  return X264Recipe{.name = std::move(name),
                    .size = std::move(size),
                    .frames = frames,
                    .codec_args = {"-profile:v", "main", "-coder", "0", "-bf", "1", "-refs", "1",
                                   "-x264-params", params}};
}

const std::expected<H264Clip, std::string>& x264_clip(const X264Recipe& recipe) {
  return made_once<make_clip>(recipe);
}

}  // namespace vantorel::test
