// A clip made by ffmpeg's encoders, split into the packets ffmpeg's demuxer
// gives and traced by trace_headers: what the header parsers and decoders
// are checked against.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/ffmpeg.h"
#include "support/trace_headers.h"

namespace vantorel::test {

struct TracedClip {
  std::string error;  // empty when the clip was made and traced
  FfmpegPackets packets;
  std::vector<TracedPacket> trace;  // one per packet (extradata left out)
};

// Runs ffmpeg with `encode_args` followed by an output file ending in
// `extension` (such as ".hevc"), made once per test run
// (support/input_cache.h), then demuxes and traces that file. Scratch files
// go to `dir`.
TracedClip make_traced_clip(const std::vector<std::string>& encode_args,
                            std::string_view extension, const TempDir& dir);

// The first section of that title in `packet`, or null.
const TracedSection* first_section(const TracedPacket& packet, std::string_view title);

// ffmpeg arguments for `frames` frames of the testsrc2 pattern at `size`
// (such as "320x240"), 25 per second, in 4:2:0.
std::vector<std::string> test_pattern_input(const std::string& size, int frames);

}  // namespace vantorel::test
