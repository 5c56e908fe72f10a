/*
 * Builds a TracedClip from the cached encode of encode_args by demuxing that file into packets and
 * tracing it, and checks that both views report the same number of packets. Failures are recorded
 * in clip.error instead of being thrown. Two small helpers find a section by title and build the
 * testsrc2 input arguments.
 */
#include "support/traced_clip.h"

#include "support/input_cache.h"

namespace vantorel::test {

TracedClip make_traced_clip(const std::vector<std::string>& encode_args,
                            std::string_view extension, const TempDir& dir) {
  TracedClip clip;
  auto made = ffmpeg_made(encode_args, extension);
  if (!made) {
    clip.error = made.error();
    return clip;
  }
  auto packets = ffmpeg_packets(*made, dir, "0:v:0");
  auto trace = trace_headers(*made);
  if (!packets || !trace) {
    // When both steps fail, the error from the packets step is the one kept.
    clip.error = packets ? trace.error() : packets.error();
    return clip;
  }
  clip.packets = std::move(*packets);
  for (auto& p : *trace) {
    // Extradata entries are dropped so that trace[i] describes packets.packets[i], and the count
    // check below depends on this.
    if (!p.extradata) clip.trace.push_back(std::move(p));
  }
  if (clip.trace.size() != clip.packets.packets.size()) {
    // The clip keeps its packets and trace even then; only error marks the mismatch.
    clip.error = "trace_headers saw " + std::to_string(clip.trace.size()) + " packets, not " +
                 std::to_string(clip.packets.packets.size());
  }
  return clip;
}

const TracedSection* first_section(const TracedPacket& packet, std::string_view title) {
  const auto found = packet.with_title(title);
  return found.empty() ? nullptr : found.front();
}

std::vector<std::string> test_pattern_input(const std::string& size, int frames) {
  return {"-f",        "lavfi",
          "-i",        "testsrc2=size=" + size + ":rate=25",
          "-frames:v", std::to_string(frames),
          "-pix_fmt",  "yuv420p"};
}

}  // namespace vantorel::test
