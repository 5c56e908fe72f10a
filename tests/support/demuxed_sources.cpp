/*
 * Lists the remux test sources and makes them. demuxed_sources gives each source's name, demuxer,
 * needed encoders or elements, and recipe. source_makeable checks the machine for those tools.
 * made_source sends ffmpeg sources to made_by_ffmpeg and the rest to made_by_tool, which runs
 * gst-launch-1.0, or ffmpeg then opusenc, through cached_entry and remembers each outcome, errors
 * included, by name. demux_with_ours picks the demux function for the container.
 */
#include "support/demuxed_sources.h"

#include <algorithm>
#include <map>
#include <utility>

#include "support/input_cache.h"
#include "vantorel/container.h"

namespace vantorel::test {
namespace {

// Runs `tool` with `args`; an error unless it ran and exited with 0.
std::expected<void, std::string> ran(const std::string& tool,
                                     const std::vector<std::string>& args) {
  // A tool that cannot be run yields run_tool's error. A non-zero exit yields the tool's name
  // followed by its err text.
  auto result = run_tool(tool, args);
  if (!result) return std::unexpected(result.error());
  if (result->exit_code != 0) return std::unexpected(tool + ": " + result->err);
  return {};
}

// A source opusenc or GStreamer makes, made once per run and shared by the
// test processes through the input cache.
std::expected<std::filesystem::path, std::string> made_by_tool(const DemuxedSource& source) {
  // Keyed by source name and holding failures as well as paths, so a tool that failed is not run
  // again in this process.
  static std::map<std::string, std::expected<std::filesystem::path, std::string>> files;
  if (auto found = files.find(source.name); found != files.end()) return found->second;
  auto make = [&]() -> std::expected<std::filesystem::path, std::string> {
    // For "gstreamer_h264.flv" this gives ".flv".
    const std::string extension = std::filesystem::path(source.name).extension().string();
    if (source.maker == Maker::kGstreamer) {
      // The command line without the output location is handed to cached_entry as the recipe; only
      // the callback knows the location.
      std::string recipe = "gst-launch-1.0 -q";
      for (const std::string& arg : source.recipe) recipe += " " + arg;
      return cached_entry(recipe, extension,
                          [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
                            std::vector<std::string> args{"-q"};
                            args.insert(args.end(), source.recipe.begin(), source.recipe.end());
                            // Appended last, so it sets a property of the pipeline's final
                            // element, the filesink.
                            args.push_back("location=" + path.string());
                            return ran("gst-launch-1.0", args);
                          });
    }
    // opusenc encodes a WAV that ffmpeg makes first, named after the source, for example
    // "opusenc.opus.wav".
    const auto& wav = made_by_ffmpeg(std::string(source.name) + ".wav", source.recipe);
    if (!wav) return wav;
    // The WAV's recipe text becomes part of the recipe handed to cached_entry for the Opus file.
    const auto wav_recipe = file_recipe(*wav);
    if (!wav_recipe) return std::unexpected(wav_recipe.error());
    return cached_entry("opusenc --quiet " + *wav_recipe, extension,
                        [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
                          return ran("opusenc", {"--quiet", wav->string(), path.string()});
                        });
  };
  return files.emplace(source.name, make()).first->second;
}

}  // namespace

std::vector<DemuxedSource> demuxed_sources() {
  // One duration shared by the picture and sine inputs, so the video and audio of a source both
  // play 3 seconds.
  const char* const seconds = "3";
  auto picture = [&](const char* size) {
    return std::string("testsrc2=size=") + size + ":rate=30:duration=" + seconds;
  };
  auto sine = [&](const char* rate) {
    return std::string("sine=frequency=440:sample_rate=") + rate + ":duration=" + seconds;
  };
  // High profile H.264 with B-frames and stereo AAC, then `more`.
  auto h264_aac = [&](const char* size, const char* rate, std::vector<std::string> more) {
    // Two lavfi inputs; -g 30 at 30 pictures a second gives a key frame every second. `more` comes
    // after the audio settings, for example "-f mpegts" for the TS source.
    std::vector<std::string> recipe{
        "-f",       "lavfi", "-i",      picture(size), "-f",        "lavfi",      "-i",
        sine(rate), "-c:v",  "libx264", "-preset",     "superfast", "-profile:v", "high",
        "-bf",      "2",     "-g",      "30",          "-pix_fmt",  "yuv420p",    "-c:a",
        "aac",      "-b:a",  "64k",     "-ac",         "2"};
    recipe.insert(recipe.end(), more.begin(), more.end());
    return recipe;
  };
  // The opusenc entry's recipe makes only the WAV, without metadata and with bitexact flags. The
  // GStreamer pipeline's 90 buffers at 30/1 give the 3 seconds.
  return {
      {"vp9_opus.webm",
       OurDemuxer::kWebm,
       {"libvpx-vp9", "libopus"},
       {"-f",          "lavfi", "-i",         picture("128x72"), "-f",       "lavfi",     "-i",
        sine("48000"), "-c:v",  "libvpx-vp9", "-deadline",       "realtime", "-cpu-used", "8",
        "-g",          "30",    "-pix_fmt",   "yuv420p",         "-c:a",     "libopus",   "-b:a",
        "32k"}},
      {"ffmpeg.opus",
       OurDemuxer::kOgg,
       {"libopus"},
       {"-f", "lavfi", "-i", sine("48000"), "-c:a", "libopus", "-b:a", "32k", "-ac", "2"}},
      {"opusenc.opus",
       OurDemuxer::kOgg,
       {},
       {"-f", "lavfi", "-i", sine("48000"), "-ac", "2", "-map_metadata", "-1", "-fflags",
        "+bitexact"},
       Maker::kOpusenc},
      {"h264_aac.flv", OurDemuxer::kFlv, {"libx264", "aac"}, h264_aac("128x72", "44100", {})},
      {"gstreamer_h264.flv",
       OurDemuxer::kFlv,
       {"videotestsrc", "x264enc", "h264parse", "flvmux"},
       {"videotestsrc", "num-buffers=90", "!",
        "video/x-raw,format=I420,width=176,height=100,framerate=30/1", "!", "x264enc",
        "key-int-max=30", "bframes=0", "!", "h264parse", "!", "flvmux", "!", "filesink"},
       Maker::kGstreamer},
      {"h264_aac.ts",
       OurDemuxer::kTs,
       {"libx264", "aac"},
       h264_aac("160x90", "48000", {"-f", "mpegts"})},
      {"hevc.ts",
       OurDemuxer::kTs,
       {"libx265"},
       {"-f", "lavfi", "-i", picture("130x74"), "-c:v", "libx265", "-x265-params",
        "log-level=error:keyint=30", "-pix_fmt", "yuv420p", "-f", "mpegts"}},
  };
}

// "h264_aac.ts" becomes "h264_aac_ts".
std::string identifier(const DemuxedSource& source) {
  std::string name = source.name;
  std::ranges::replace(name, '.', '_');
  return name;
}

// ffmpeg is required first for every maker, GStreamer included. An opusenc source lists no
// encoders, so only the opusenc run decides it.
bool source_makeable(const DemuxedSource& source) {
  if (!ffmpeg_available()) return false;
  if (source.maker == Maker::kOpusenc && !tool_runs("opusenc", "--version")) return false;
  if (source.maker == Maker::kGstreamer) {
    // For GStreamer, each listed element must be known to gst-inspect-1.0.
    return std::ranges::all_of(source.encoders,
                               [](const char* e) { return tool_runs("gst-inspect-1.0", e); });
  }
  // all_of over an empty list is true.
  return std::ranges::all_of(source.encoders, [](const char* e) { return ffmpeg_has_encoder(e); });
}

std::expected<std::filesystem::path, std::string> made_source(const DemuxedSource& source) {
  if (source.maker == Maker::kFfmpeg) return made_by_ffmpeg(source.name, source.recipe);
  return made_by_tool(source);
}

// WebM goes through the general demux_job with a format constant; each other container has its own
// function.
std::expected<MuxJob, std::string> demux_with_ours(std::span<const std::uint8_t> file,
                                                   OurDemuxer demuxer) {
  switch (demuxer) {
    case OurDemuxer::kWebm:
      return demux_job(file, VANTOREL_DEMUXER_FORMAT_WEBM);
    case OurDemuxer::kFlv:
      return demux_flv_job(file);
    case OurDemuxer::kOgg:
      return demux_ogg_job(file);
    case OurDemuxer::kTs:
      return demux_ts_job(file);
  }
  return std::unexpected("unknown demuxer");
}

}  // namespace vantorel::test
