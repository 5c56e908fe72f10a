// Sources for fragmented-MP4 remux tests that come through our own
// demuxers of other containers: ffmpeg (opusenc for one Ogg file, GStreamer
// for one FLV file) makes each file once per run, and the demuxer of its
// container hands out the tracks and packets to push, as a C caller
// remuxing it would get them. These containers state no sample durations
// the way MP4 does: WebM gives Opus blocks none, Ogg gives page positions,
// FLV rounds to milliseconds, MPEG-TS has none. FLV and MPEG-TS state no
// picture size either: it is in the H.264 or HEVC stream's SPS alone.
#ifndef VANTOREL_TESTS_SUPPORT_DEMUXED_SOURCES_H
#define VANTOREL_TESTS_SUPPORT_DEMUXED_SOURCES_H

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/fmp4_remux.h"

namespace vantorel::test {

enum class OurDemuxer { kWebm, kOgg, kFlv, kTs };

// What makes the file: ffmpeg alone, opusenc from a WAV file ffmpeg makes,
// or a gst-launch-1.0 pipeline.
enum class Maker { kFfmpeg, kOpusenc, kGstreamer };

struct DemuxedSource {
  const char* name;  // the file's name; its extension names the container
  OurDemuxer demuxer;
  // The ffmpeg encoders the recipe uses; for GStreamer, its elements.
  std::vector<const char*> encoders;
  // ffmpeg arguments before the output path; for an opusenc source, those
  // that make the WAV file opusenc encodes; for GStreamer, the pipeline
  // before "location=" and the output path.
  std::vector<std::string> recipe;
  Maker maker = Maker::kFfmpeg;
};

inline void PrintTo(const DemuxedSource& source, std::ostream* os) { *os << source.name; }

// The source's name as a test name: dots become underscores.
std::string identifier(const DemuxedSource& source);

// VP9 and Opus in WebM; Opus in Ogg from ffmpeg and from opusenc; H.264 and
// 44.1 kHz AAC in FLV; H.264 in FLV from GStreamer (without B-frames: its
// flvmux writes the decode times before 0 that B-frames bring as 0); H.264
// and AAC, and HEVC, in MPEG-TS. Each plays 3 seconds. Every H.264 and HEVC picture size
// differs from the others and is cropped from whole macroblocks or coding
// blocks by its SPS.
std::vector<DemuxedSource> demuxed_sources();

// Whether this machine has every encoder and tool `source` needs.
bool source_makeable(const DemuxedSource& source);

// The file, made the first time it is asked for.
std::expected<std::filesystem::path, std::string> made_source(const DemuxedSource& source);

// The tracks and packets of `file` as our demuxer for its container hands
// them out, in its order.
std::expected<MuxJob, std::string> demux_with_ours(std::span<const std::uint8_t> file,
                                                   OurDemuxer demuxer);

}  // namespace vantorel::test

#endif  // VANTOREL_TESTS_SUPPORT_DEMUXED_SOURCES_H
