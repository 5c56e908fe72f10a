// HEVC, VP9 and AV1 clips made once per test run by ffmpeg's software
// encoders, inside the decoders' subsets or deliberately outside them, with
// their packets and what trace_headers reads from each.
#pragma once

#include <string>
#include <vector>

#include "support/traced_clip.h"

namespace vantorel::test {

enum class CodecClip {
  HevcQvga,         // libx265, 320x240, 9 pictures: IDR, P, IDR, P, ...
  HevcCropped,      // libx265, 316x236 coded as 320x240 with a conformance window
  HevcDefault,      // libx265's defaults: wavefronts
  HevcCra,          // open GOPs: CRA pictures
  Vp9Cif,           // libvpx-vp9, 352x288, 20 frames: a key frame and inter frames
  Vp9Qcif,          // libvpx-vp9, 176x144, 3 frames
  Vp9Default720p,   // libvpx-vp9's defaults at 1280x720: tile columns
  Vp9Lossless,      // libvpx-vp9 lossless
  Av1Qvga,          // libaom, 320x240, 5 key frames
  Av1Small,         // libaom, 176x144, 2 key frames
  Av1SvtDefault,    // SVT-AV1's defaults
  Av1Rav1eDefault,  // rav1e's defaults
};

// The clip, made on first use; `error` says why when it could not be made
// (no ffmpeg or no such encoder).
const TracedClip& codec_clip(CodecClip which);

// Encoder settings that stay inside the decoders' subsets. libx265 keeps one
// more picture in its reference sets than `ref` says as soon as a GOP holds
// two P pictures, so its GOPs are an IDR picture and one P picture.
inline constexpr char kX265SubsetParams[] =
    "keyint=2:min-keyint=2:scenecut=0:bframes=0:ref=1:wpp=0:open-gop=0:weightp=0:log-level=error";
const std::vector<std::string>& vp9_subset_options();  // libvpx-vp9
const std::vector<std::string>& aom_subset_options();  // libaom-av1

// The name of the ffmpeg encoder the clip needs.
std::string codec_clip_encoder(CodecClip which);

}  // namespace vantorel::test
