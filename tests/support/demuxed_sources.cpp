#include "support/demuxed_sources.h"

#include <algorithm>
#include <map>
#include <utility>

#include "support/input_cache.h"
#include "vantorel/container.h"

namespace vantorel::test {
namespace {

std::expected<std::filesystem::path, std::string> made_by_opusenc(const DemuxedSource& source) {
  static std::map<std::string, std::expected<std::filesystem::path, std::string>> files;
  if (auto found = files.find(source.name); found != files.end()) return found->second;
  auto make = [&]() -> std::expected<std::filesystem::path, std::string> {
    const auto& wav = made_by_ffmpeg(std::string(source.name) + ".wav", source.recipe);
    if (!wav) return wav;
    const auto wav_recipe = file_recipe(*wav);
    if (!wav_recipe) return std::unexpected(wav_recipe.error());
    const std::string extension = std::filesystem::path(source.name).extension().string();
    return cached_entry("opusenc --quiet " + *wav_recipe, extension,
                        [&](const std::filesystem::path& path) -> std::expected<void, std::string> {
                          const std::vector<std::string> args{"--quiet", wav->string(),
                                                              path.string()};
                          auto ran = run_tool("opusenc", args);
                          if (!ran) return std::unexpected(ran.error());
                          if (ran->exit_code != 0) return std::unexpected("opusenc: " + ran->err);
                          return {};
                        });
  };
  return files.emplace(source.name, make()).first->second;
}

}  // namespace

std::vector<DemuxedSource> demuxed_sources() {
  const char* const seconds = "3";
  const std::string picture = std::string("testsrc2=size=128x72:rate=30:duration=") + seconds;
  auto sine = [&](const char* rate) {
    return std::string("sine=frequency=440:sample_rate=") + rate + ":duration=" + seconds;
  };
  return {
      {"vp9_opus.webm",
       OurDemuxer::kWebm,
       {"libvpx-vp9", "libopus"},
       {"-f",        "lavfi",       "-i",   picture,      "-f",        "lavfi",
        "-i",        sine("48000"), "-c:v", "libvpx-vp9", "-deadline", "realtime",
        "-cpu-used", "8",           "-g",   "30",         "-pix_fmt",  "yuv420p",
        "-c:a",      "libopus",     "-b:a", "32k"}},
      {"ffmpeg.opus",
       OurDemuxer::kOgg,
       {"libopus"},
       {"-f", "lavfi", "-i", sine("48000"), "-c:a", "libopus", "-b:a", "32k", "-ac", "2"}},
      {"opusenc.opus",
       OurDemuxer::kOgg,
       {},
       {"-f", "lavfi", "-i", sine("48000"), "-ac", "2", "-map_metadata", "-1", "-fflags",
        "+bitexact"},
       true},
      {"h264_aac.flv",
       OurDemuxer::kFlv,
       {"libx264", "aac"},
       {"-f",          "lavfi", "-i",      picture,   "-f",        "lavfi",      "-i",
        sine("44100"), "-c:v",  "libx264", "-preset", "superfast", "-profile:v", "high",
        "-bf",         "2",     "-g",      "30",      "-pix_fmt",  "yuv420p",    "-c:a",
        "aac",         "-b:a",  "64k",     "-ac",     "2"}},
  };
}

bool source_makeable(const DemuxedSource& source) {
  if (!ffmpeg_available()) return false;
  if (source.opusenc && !tool_runs("opusenc", "--version")) return false;
  return std::ranges::all_of(source.encoders, [](const char* e) { return ffmpeg_has_encoder(e); });
}

std::expected<std::filesystem::path, std::string> made_source(const DemuxedSource& source) {
  if (source.opusenc) return made_by_opusenc(source);
  return made_by_ffmpeg(source.name, source.recipe);
}

std::expected<MuxJob, std::string> demux_with_ours(std::span<const std::uint8_t> file,
                                                   OurDemuxer demuxer) {
  switch (demuxer) {
    case OurDemuxer::kWebm:
      return demux_job(file, VANTOREL_DEMUXER_FORMAT_WEBM);
    case OurDemuxer::kFlv:
      return demux_flv_job(file);
    case OurDemuxer::kOgg:
      return demux_ogg_job(file);
  }
  return std::unexpected("unknown demuxer");
}

}  // namespace vantorel::test
