// The files the fresh-process demux measurements read, made once with ffmpeg
// and kept beside the other benchmark inputs (media_file.h):
//
//   Mp4LargePackets  about 100 MB of 1280x720 H.264 in packets near 140 KB
//                    with AAC, the movie box first;
//   Mp4MoovLast      the same streams, the movie box last;
//   Mp4Fragmented    the same streams in fragments, one per keyframe;
//   WebmVp8          about 100 MB of 1280x720 VP8 in packets near 140 KB
//                    with Opus;
//   MpegTs           the Mp4LargePackets streams in MPEG-TS;
//   AacM4a           30 minutes of 48 kHz AAC in an .m4a (84,376 packets);
//   OpusMp4          30 minutes of Opus in 20 ms packets in an .mp4.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "media_file.h"

namespace vantorel::bench {

// The formats the fresh-process programs demux: "mp4" and "webm" (the
// library's generic demuxer) and "ts" (its MPEG-TS demuxer).
inline bool known_format(std::string_view format) {
  return format == "mp4" || format == "webm" || format == "ts";
}

// One input: its name in the reports, its format (one of known_format's),
// and the packets ffprobe counts in it, or why it could not be had.
struct Case {
  std::string name;
  std::string format;
  fs::path file;
  std::string error;
  std::size_t packets = 0;
};

// Makes FILE in the cache with COMMAND (which holds "%s" for the output)
// when it is missing.
inline Case made_case(const std::string& name, const std::string& format, const std::string& file,
                      const std::string& command) {
  Case c{name, format, cache_dir() / file, {}, 0};
  const MediaFile made = load(c.file, command, false);
  c.error = made.error;
  c.packets = made.packets;
  return c;
}

// A short noisy clip encoded once, looped by stream copy into a long file
// with an audio track, so that large packets cost seconds, not minutes.
// `loops` more copies of the clip follow the first; `audio` names the audio
// encoder and the muxer's options.
inline Case looped_case(const std::string& name, const std::string& format, const std::string& clip,
                        const std::string& encode, int loops, const std::string& audio,
                        const std::string& file) {
  const fs::path clip_path = cache_dir() / clip;
  const MediaFile made = load(clip_path, encode, false);
  if (!made.error.empty()) return Case{name, format, cache_dir() / file, made.error, 0};
  return made_case(name, format, file,
                   "ffmpeg -y -nostdin -stream_loop " + std::to_string(loops) + " -i '" +
                       clip_path.string() +
                       "' -f lavfi -i sine=frequency=440:sample_rate=48000 "
                       "-map 0:v -map 1:a -c:v copy " +
                       audio + " -shortest %s");
}

// SOURCE's streams copied into another container by ffmpeg with OPTIONS.
inline Case remuxed_case(const std::string& name, const std::string& format, const Case& source,
                         const std::string& options, const std::string& file) {
  if (!source.error.empty()) return Case{name, format, cache_dir() / file, source.error, 0};
  return made_case(
      name, format, file,
      "ffmpeg -y -nostdin -i '" + source.file.string() + "' -map 0 -c copy " + options + " %s");
}

// Half an hour of a 440 Hz tone at 48 kHz, encoded by ENCODE.
inline Case tone_case(const std::string& name, const std::string& encode, const std::string& file) {
  return made_case(name, "mp4", file,
                   "ffmpeg -y -nostdin -f lavfi -i sine=frequency=440:sample_rate=48000:"
                   "duration=1800 " +
                       encode + " %s");
}

inline const char kNoisySource[] =
    "ffmpeg -y -nostdin -f lavfi -i testsrc2=size=1280x720:rate=25 "
    "-vf noise=alls=12:allf=t -g 50 -pix_fmt yuv420p ";

inline Case mp4_large_packets() {
  return looped_case("Mp4LargePackets", "mp4", "h264_720p_noise_22M_4s.mp4",
                     std::string(kNoisySource) +
                         "-t 4 -c:v libx264 -preset ultrafast -b:v 22M -maxrate 22M "
                         "-bufsize 44M %s",
                     7, "-c:a aac -b:a 128k -movflags +faststart",
                     "h264_720p_140KB_packets_aac_32s_faststart.mp4");
}

inline Case webm_vp8() {
  return looped_case("WebmVp8", "webm", "vp8_720p_noise_28M_2s.webm",
                     std::string(kNoisySource) +
                         "-t 2 -c:v libvpx -deadline realtime -cpu-used 8 -b:v 28M "
                         "-maxrate 28M -minrate 28M -bufsize 56M %s",
                     14, "-c:a libopus -b:a 96k", "vp8_720p_140KB_packets_opus_30s.webm");
}

inline Case mp4_moov_last() {
  return remuxed_case("Mp4MoovLast", "mp4", mp4_large_packets(), "-f mp4",
                      "h264_720p_140KB_packets_aac_32s_moov_last.mp4");
}

inline Case mp4_fragmented() {
  return remuxed_case("Mp4Fragmented", "mp4", mp4_large_packets(),
                      "-f mp4 -movflags frag_keyframe+empty_moov+default_base_moof",
                      "h264_720p_140KB_packets_aac_32s_fragmented.mp4");
}

inline Case mpeg_ts() {
  return remuxed_case("MpegTs", "ts", mp4_large_packets(), "-f mpegts",
                      "h264_720p_140KB_packets_aac_32s.ts");
}

inline Case aac_m4a() { return tone_case("AacM4a", "-c:a aac -b:a 96k", "aac_48k_30min.m4a"); }

inline Case opus_mp4() {
  return tone_case("OpusMp4", "-c:a libopus -b:a 64k -frame_duration 20",
                   "opus_48k_20ms_packets_30min.mp4");
}

// An input by name, made only when it is asked for.
struct NamedInput {
  const char* name;
  Case (*make)();
};

// Every input the comparison with libavformat reads.
inline constexpr NamedInput kPeerInputs[] = {
    {"Mp4LargePackets", mp4_large_packets},
    {"Mp4MoovLast", mp4_moov_last},
    {"Mp4Fragmented", mp4_fragmented},
    {"WebmVp8", webm_vp8},
    {"MpegTs", mpeg_ts},
    {"AacM4a", aac_m4a},
    {"OpusMp4", opus_mp4},
};

}  // namespace vantorel::bench
