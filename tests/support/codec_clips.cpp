/*
 * Builds each CodecClip at most once per process. recipe maps the enum to an ffmpeg encoder,
 * picture size, frame count, encoder options and output format. codec_clip turns that recipe into
 * ffmpeg arguments after the test-pattern input, makes the clip in one shared TempDir and caches
 * it by clip. A clip that cannot be made is cached too, with its error set, so later calls give
 * the same answer without probing ffmpeg again.
 */
#include "support/codec_clips.h"

#include <map>
#include <vector>

namespace vantorel::test {
namespace {

// How to encode one clip. `format` goes to ffmpeg's -f and, with a leading dot, becomes the file's
// extension.
struct Recipe {
  const char* name;
  const char* encoder;
  const char* size;
  int frames;
  std::vector<std::string> options;
  const char* format;  // output format and file extension
};

Recipe recipe(CodecClip which) {
  switch (which) {
    case CodecClip::HevcQvga:
      return {"hevc_qvga", "libx265", "320x240", 9, {"-x265-params", kX265SubsetParams}, "hevc"};
    // The same settings as HevcQvga at a size that is not a multiple of 8 in either direction.
    case CodecClip::HevcCropped:
      return {"hevc_cropped", "libx265", "316x236", 9, {"-x265-params", kX265SubsetParams}, "hevc"};
    case CodecClip::HevcDefault:
      return {"hevc_default", "libx265", "320x240", 4, {"-x265-params", "log-level=error"}, "hevc"};
    // The subset parameters except open-gop=1, with two-picture GOPs, so the stream gets CRA
    // pictures.
    case CodecClip::HevcCra:
      return {"hevc_cra",
              "libx265",
              "320x240",
              4,
              {"-x265-params",
               "keyint=2:min-keyint=2:scenecut=0:bframes=0:ref=1:wpp=0:open-gop=1:weightp=0:"
               "log-level=error"},
              "hevc"};
    case CodecClip::Vp9Cif:
      return {"vp9_cif", "libvpx-vp9", "352x288", 20, vp9_subset_options(), "ivf"};
    case CodecClip::Vp9Qcif:
      return {"vp9_qcif", "libvpx-vp9", "176x144", 3, vp9_subset_options(), "ivf"};
    // Realtime deadline and cpu-used 8 keep a 720p encode quick while leaving libvpx's other
    // defaults in place.
    case CodecClip::Vp9Default720p:
      return {"vp9_720p", "libvpx-vp9", "1280x720", 2, {"-deadline", "realtime", "-cpu-used", "8"},
              "ivf"};
    case CodecClip::Vp9Lossless:
      return {"vp9_lossless",
              "libvpx-vp9",
              "352x288",
              2,
              {"-lossless", "1", "-deadline", "realtime", "-cpu-used", "8"},
              "ivf"};
    case CodecClip::Av1Qvga:
      return {"av1_qvga", "libaom-av1", "320x240", 5, aom_subset_options(), "obu"};
    case CodecClip::Av1Small:
      return {"av1_small", "libaom-av1", "176x144", 2, aom_subset_options(), "obu"};
    case CodecClip::Av1SvtDefault:
      // No options at all, so the clip shows the encoder's own defaults.
      return {"av1_svt", "libsvtav1", "320x240", 3, {}, "obu"};
    case CodecClip::Av1Rav1eDefault:
      return {"av1_rav1e", "librav1e", "320x240", 3, {"-speed", "10"}, "obu"};
  }
  return {};
}

}  // namespace

// Flag and value pairs for ffmpeg, built on the first call and returned by reference for the rest
// of the process.
const std::vector<std::string>& vp9_subset_options() {
  static const std::vector<std::string> options = {
      "-deadline",     "good", "-cpu-used",      "4", "-b:v",          "400k", "-g",         "15",
      "-auto-alt-ref", "0",    "-lag-in-frames", "0", "-tile-columns", "0",    "-tile-rows", "0",
      "-row-mt",       "0",    "-aq-mode",       "0"};
  return options;
}

// Flag and value pairs as for VP9. "-g 1" makes every frame a key frame, and each listed coding
// tool is switched off.
const std::vector<std::string>& aom_subset_options() {
  static const std::vector<std::string> options = {
      "-cpu-used",
      "8",
      "-usage",
      "realtime",
      "-g",
      "1",
      "-crf",
      "35",
      "-b:v",
      "0",
      "-tiles",
      "1x1",
      "-row-mt",
      "0",
      "-aq-mode",
      "0",
      "-enable-cdef",
      "0",
      "-enable-restoration",
      "0",
      "-enable-global-motion",
      "0",
      "-enable-filter-intra",
      "0",
      "-enable-intra-edge-filter",
      "0",
      "-enable-dual-filter",
      "0",
      "-enable-interintra-comp",
      "0",
      "-enable-masked-comp",
      "0",
      "-enable-dist-wtd-comp",
      "0",
      "-enable-ref-frame-mvs",
      "0",
      "-aom-params",
      "enable-warped-motion=0:enable-order-hint=0:enable-tpl-model=0"};
  return options;
}

// Reads the recipe only; no ffmpeg is run.
std::string codec_clip_encoder(CodecClip which) { return recipe(which).encoder; }

const TracedClip& codec_clip(CodecClip which) {
  // Every clip's file lives in this one directory, which lasts until the process ends, so the
  // paths in returned clips stay usable.
  static TempDir dir;
  // std::map keeps its elements in place across later inserts, so references handed out earlier
  // stay valid.
  static std::map<CodecClip, TracedClip> made;
  auto found = made.find(which);
  if (found != made.end()) return found->second;
  const Recipe r = recipe(which);
  TracedClip clip;
  if (!ffmpeg_available() || !ffmpeg_has_encoder(r.encoder)) {
    clip.error = std::string("ffmpeg with ") + r.encoder + " needed";
  } else {
    // Output options come after the input arguments so ffmpeg applies them to the output: codec,
    // then recipe options, then format.
    auto args = test_pattern_input(r.size, r.frames);
    args.insert(args.end(), {"-c:v", r.encoder});
    args.insert(args.end(), r.options.begin(), r.options.end());
    args.insert(args.end(), {"-f", r.format});
    clip = make_traced_clip(args, std::string(".") + r.format, dir);
  }
  // Stores the clip even when only `error` is set, so a missing encoder is reported the same way
  // every time.
  return made.emplace(which, std::move(clip)).first->second;
}

}  // namespace vantorel::test
