// Sources for fragmented-MP4 remux tests that come through our own
// demuxers of other containers: ffmpeg (and opusenc, for one Ogg file) make
// each file once per run, and the demuxer of its container hands out the
// tracks and packets to push, as a C caller remuxing it would get them.
// These containers state no sample durations the way MP4 does: WebM gives
// Opus blocks none, Ogg gives page positions, FLV rounds to milliseconds.
#ifndef VANTOREL_TESTS_SUPPORT_DEMUXED_SOURCES_H
#define VANTOREL_TESTS_SUPPORT_DEMUXED_SOURCES_H

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/fmp4_remux.h"

namespace vantorel::test {

enum class OurDemuxer { kWebm, kOgg, kFlv };

struct DemuxedSource {
  const char* name;  // the file's name; its extension names the container
  OurDemuxer demuxer;
  std::vector<const char*> encoders;  // ffmpeg encoders the recipe uses
  // ffmpeg arguments before the output path; for an opusenc source, those
  // that make the WAV file opusenc encodes.
  std::vector<std::string> recipe;
  bool opusenc = false;
};

inline void PrintTo(const DemuxedSource& source, std::ostream* os) { *os << source.name; }

// VP9 and Opus in WebM; Opus in Ogg from ffmpeg and from opusenc; H.264 and
// 44.1 kHz AAC in FLV. Each plays 3 seconds.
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
