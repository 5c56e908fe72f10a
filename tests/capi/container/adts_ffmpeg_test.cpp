// The ADTS demuxer and muxer, driven through the C interface, checked against
// ffmpeg: ffmpeg encodes the streams, its own ADTS reader (with the
// aac_adtstoasc filter stripping headers) says what the raw frames are, and
// its decoder judges what our muxer writes.
#include <vantorel/container.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/container_handles.h"
#include "support/copied_packet.h"
#include "support/family_demux.h"
#include "support/ffmpeg.h"
#include "support/made_once.h"

namespace vantorel::test {
namespace {

constexpr std::int64_t kSamplesPerFrame = 1024;
constexpr std::size_t kHeaderSize = 7;
constexpr std::size_t kProtectedHeaderSize = 9;

using Muxer = AdtsMuxerPtr;

using Packet = CopiedPacket;

// Pushes `input` in pieces of `chunk` bytes, polling every ready packet after
// each push.
DemuxedInput demux(std::span<const std::uint8_t> input, std::size_t chunk) {
  return demux_in_chunks(kAdtsDemuxer, input, chunk);
}

// Wraps each payload with our muxer, checking that every push hands out
// exactly one whole frame straight away.
Bytes mux(std::uint32_t sample_rate, std::uint32_t channels, std::span<const Bytes> payloads) {
  Bytes out;
  Muxer muxer(vantorel_adts_muxer_create(sample_rate, channels));
  if (!muxer) {
    ADD_FAILURE() << "vantorel_adts_muxer_create(" << sample_rate << ", " << channels
                  << ") returned NULL";
    return out;
  }
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    Bytes payload = payloads[i];
    vantorel_packet packet{};
    packet.pts = static_cast<std::int64_t>(i) * kSamplesPerFrame;
    packet.dts = packet.pts;
    packet.duration = kSamplesPerFrame;
    packet.keyframe = 1;
    packet.data = payload.empty() ? nullptr : payload.data();
    packet.size = payload.size();
    EXPECT_EQ(vantorel_adts_muxer_push_packet(muxer.get(), &packet), VANTOREL_CONTAINER_OK)
        << "packet " << i;
    uint8_t* data = nullptr;
    size_t length = 0;
    EXPECT_EQ(vantorel_adts_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
    EXPECT_EQ(length, kHeaderSize + payload.size()) << "packet " << i;
    if (data != nullptr) out.insert(out.end(), data, data + length);
    vantorel_buffer_free(data, length);
  }
  EXPECT_EQ(vantorel_adts_muxer_flush(muxer.get()), VANTOREL_CONTAINER_OK);
  uint8_t* data = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_adts_muxer_poll_bytes(muxer.get(), &data, &length), VANTOREL_CONTAINER_OK);
  EXPECT_EQ(data, nullptr) << "bytes left after flush";
  EXPECT_EQ(length, 0u);
  vantorel_buffer_free(data, length);
  return out;
}

std::vector<Bytes> payloads_of(const std::vector<Packet>& packets) {
  std::vector<Bytes> payloads;
  for (const auto& packet : packets) payloads.push_back(packet.data);
  return payloads;
}

// The input byte count after which a packet ending at `end` can first be
// seen when the input arrives in pieces of `chunk` bytes.
std::size_t first_visible(std::size_t end, std::size_t chunk, std::size_t total) {
  return std::min((end + chunk - 1) / chunk * chunk, total);
}

// Rewrites every frame of an unprotected ADTS stream with protection_absent
// cleared and a two-byte check word after the header, which is how a 9-byte
// header looks. The word is a fixed pattern, not a computed CRC: neither
// ffmpeg's reader nor ours verifies it, and its fixed value shows up at once
// if a reader leaves it in the payload.
Bytes protect_frames(std::span<const std::uint8_t> input, std::span<const Bytes> payloads) {
  Bytes out;
  std::size_t offset = 0;
  for (const auto& payload : payloads) {
    std::uint8_t header[kHeaderSize];
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(offset), kHeaderSize, header);
    const std::size_t frame_length = kProtectedHeaderSize + payload.size();
    header[1] &= 0xFE;  // protection_absent = 0
    header[3] = static_cast<std::uint8_t>((header[3] & 0xFC) | (frame_length >> 11));
    header[4] = static_cast<std::uint8_t>(frame_length >> 3);
    header[5] = static_cast<std::uint8_t>((header[5] & 0x1F) | ((frame_length & 7) << 5));
    out.insert(out.end(), header, header + kHeaderSize);
    out.insert(out.end(), {0xA5, 0x5A});
    out.insert(out.end(), payload.begin(), payload.end());
    offset += kHeaderSize + payload.size();
  }
  EXPECT_EQ(offset, input.size());
  return out;
}

struct AdtsCase {
  const char* name;
  std::uint32_t sample_rate;
  std::uint32_t channels;
};

void PrintTo(const AdtsCase& c, std::ostream* os) {
  *os << c.sample_rate << " Hz, " << c.channels << " channel(s)";
}

// The lowest and highest rates the encoder takes, common ones between, and
// both channel layouts a single channel_configuration covers here.
constexpr AdtsCase kCases[] = {
    {"Stereo48000", 48000, 2}, {"Mono44100", 44100, 1}, {"Stereo22050", 22050, 2},
    {"Mono8000", 8000, 1},     {"Stereo96000", 96000, 2},
};

// One case as ffmpeg made and reads it.
struct EncodedStream {
  std::filesystem::path source;
  Bytes bytes;
  std::map<std::string, std::string> probe;
  FfmpegPackets frames;  // with the ADTS headers stripped by ffmpeg
};

std::expected<EncodedStream, std::string> encode_with_ffmpeg(const AdtsCase& param,
                                                              const TempDir& dir) {
  EncodedStream stream;
  stream.source = dir.file(std::string(param.name) + ".aac");
  const std::vector<std::string> encode{
      "-f", "lavfi",
      "-i", "sine=frequency=440:duration=1:sample_rate=" + std::to_string(param.sample_rate),
      "-c:a", "aac",
      "-ac", std::to_string(param.channels),
      "-f", "adts", stream.source.string()};
  if (auto ran = run_ffmpeg(encode); !ran) return std::unexpected(ran.error());
  auto bytes = read_file(stream.source);
  if (!bytes) return std::unexpected(bytes.error());
  stream.bytes = std::move(*bytes);
  auto probed = ffprobe_stream(stream.source, "codec_name,profile,sample_rate,channels");
  if (!probed) return std::unexpected(probed.error());
  stream.probe = std::move(*probed);
  auto frames = ffmpeg_packets(stream.source, dir, "0:a:0", "aac_adtstoasc");
  if (!frames) return std::unexpected(frames.error());
  stream.frames = std::move(*frames);
  return stream;
}

class AdtsFfmpegTest : public ::testing::TestWithParam<AdtsCase> {
 protected:
  void SetUp() override {
    if (!ffmpeg_available()) GTEST_SKIP() << "ffmpeg/ffprobe not on PATH";
    const auto& param = GetParam();
    const auto& stream = made_once<encode_with_ffmpeg>(param);
    ASSERT_TRUE(stream) << stream.error();
    source_ = stream->source;
    input_ = stream->bytes;
    probe_ = stream->probe;
    frames_ = stream->frames;
    ASSERT_EQ(probe_["codec_name"], "aac");
    ASSERT_EQ(probe_["profile"], "LC");
    ASSERT_EQ(probe_["sample_rate"], std::to_string(param.sample_rate));
    ASSERT_EQ(probe_["channels"], std::to_string(param.channels));
    ASSERT_FALSE(frames_.packets.empty());
    for (const auto& frame : frames_.packets) payloads_.push_back(frame.data);
  }

  // An ffmpeg timestamp in samples; it must land on a whole sample.
  std::int64_t in_samples(std::int64_t ts) const {
    const std::int64_t scaled = ts * frames_.time_base_num * GetParam().sample_rate;
    EXPECT_EQ(scaled % frames_.time_base_den, 0) << "timestamp " << ts << " not on a sample";
    return scaled / frames_.time_base_den;
  }

  // The demuxed packets must be ffmpeg's raw frames with the same timing,
  // each ready as soon as its frame's last byte has been pushed.
  void expect_matches_ffmpeg(const DemuxedInput& run, std::size_t chunk, std::size_t header_size,
                             std::size_t total) const {
    ASSERT_EQ(run.packets.size(), frames_.packets.size());
    std::size_t frame_end = 0;
    for (std::size_t i = 0; i < run.packets.size(); ++i) {
      SCOPED_TRACE("packet " + std::to_string(i));
      const auto& ours = run.packets[i];
      const auto& theirs = frames_.packets[i];
      EXPECT_TRUE(ours.data == theirs.data)
          << "payload of " << ours.data.size() << " bytes, ffmpeg's has " << theirs.data.size();
      EXPECT_EQ(ours.pts, static_cast<std::int64_t>(i) * kSamplesPerFrame);
      EXPECT_EQ(ours.pts, in_samples(theirs.pts));
      EXPECT_EQ(ours.dts, in_samples(theirs.dts));
      EXPECT_EQ(ours.duration, kSamplesPerFrame);
      EXPECT_EQ(ours.duration, in_samples(theirs.duration));
      EXPECT_EQ(ours.keyframe, 1);
      EXPECT_EQ(ours.discard, 0);
      EXPECT_EQ(ours.track_id, 0u);
      frame_end += header_size + theirs.data.size();
      EXPECT_EQ(run.ready_after[i], first_visible(frame_end, chunk, total));
    }
    EXPECT_EQ(frame_end, total);
    const std::size_t first_end = header_size + frames_.packets.front().data.size();
    EXPECT_EQ(run.stream_after, first_visible(first_end, chunk, total))
        << "the stream should appear with the first complete frame";
  }

  void expect_stream_info(const DemuxedInput& run) {
    ASSERT_EQ(run.streams.size(), 1u);
    const CopiedStream& info = run.streams[0];
    EXPECT_EQ(info.track_id, 0u);
    EXPECT_EQ(info.codec, VANTOREL_CODEC_AAC);
    EXPECT_EQ(info.is_video, 0);
    EXPECT_EQ(std::to_string(info.sample_rate), probe_["sample_rate"]);
    EXPECT_EQ(std::to_string(info.channels), probe_["channels"]);
    EXPECT_EQ(info.time_base_num, 1u);
    EXPECT_EQ(info.time_base_den, GetParam().sample_rate);
    EXPECT_EQ(info.width, 0u);
    EXPECT_EQ(info.height, 0u);
    EXPECT_EQ(info.codec_private.size(), 0u);
  }

  TempDir dir_;  // scratch files of this test
  std::filesystem::path source_;
  Bytes input_;
  std::map<std::string, std::string> probe_;
  FfmpegPackets frames_;
  std::vector<Bytes> payloads_;
};

TEST_P(AdtsFfmpegTest, DemuxerYieldsFfmpegFramesWhateverTheChunking) {
  for (std::size_t chunk : {std::size_t{1}, kHeaderSize, input_.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux(input_, chunk);
    expect_matches_ffmpeg(run, chunk, kHeaderSize, input_.size());
    expect_stream_info(run);
  }
}

TEST_P(AdtsFfmpegTest, DemuxerStripsNineByteHeadersLikeFfmpeg) {
  const Bytes protected_input = protect_frames(input_, payloads_);
  const auto path = dir_.file("protected.aac");
  auto written = write_file(path, protected_input);
  ASSERT_TRUE(written) << written.error();

  // ffmpeg itself reads the same frames out of the rewritten stream.
  auto theirs = ffmpeg_packets(path, dir_, "0:a:0", "aac_adtstoasc");
  ASSERT_TRUE(theirs) << theirs.error();
  ASSERT_EQ(theirs->packets.size(), payloads_.size());
  for (std::size_t i = 0; i < payloads_.size(); ++i) {
    ASSERT_TRUE(theirs->packets[i].data == payloads_[i]) << "fixture frame " << i;
  }

  for (std::size_t chunk : {std::size_t{1}, kProtectedHeaderSize, protected_input.size()}) {
    SCOPED_TRACE("pushing " + std::to_string(chunk) + " bytes at a time");
    const DemuxedInput run = demux(protected_input, chunk);
    expect_matches_ffmpeg(run, chunk, kProtectedHeaderSize, protected_input.size());
    expect_stream_info(run);
  }
}

TEST_P(AdtsFfmpegTest, MuxerOutputDecodesInFfmpegAndMatchesItsMuxer) {
  const Bytes ours = mux(GetParam().sample_rate, GetParam().channels, payloads_);
  const auto path = dir_.file("ours.aac");
  auto written = write_file(path, ours);
  ASSERT_TRUE(written) << written.error();

  auto decoded = ffmpeg_decode(path);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->errors, "");
  auto reference = ffmpeg_decode(source_);
  ASSERT_TRUE(reference) << reference.error();
  ASSERT_EQ(reference->errors, "");
  EXPECT_EQ(decoded->frames.size(), payloads_.size());
  EXPECT_EQ(decoded->frames, reference->frames) << "decoded audio differs";

  auto probed = ffprobe_stream(path, "codec_name,profile,sample_rate,channels");
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(*probed, probe_);

  // ffmpeg's ADTS muxer writes the same AAC-LC header fields (no CRC,
  // buffer fullness 0x7FF), so the whole stream must come out identical.
  EXPECT_EQ(ours.size(), input_.size());
  EXPECT_TRUE(ours == input_) << "first difference at byte "
                              << (std::mismatch(ours.begin(), ours.end(), input_.begin(),
                                                input_.end())
                                      .first -
                                  ours.begin());
}

TEST_P(AdtsFfmpegTest, DemuxThenMuxGivesBackTheInput) {
  const DemuxedInput run = demux(input_, input_.size());
  ASSERT_EQ(run.streams.size(), 1u);
  const Bytes again =
      mux(run.streams[0].sample_rate, run.streams[0].channels, payloads_of(run.packets));
  EXPECT_TRUE(again == input_) << "round trip changed the stream";

  // A stream with 9-byte headers comes back with 7-byte ones, exactly as
  // ffmpeg wrote it before the check words were added.
  const DemuxedInput protected_run =
      demux(protect_frames(input_, payloads_), kProtectedHeaderSize);
  ASSERT_EQ(protected_run.streams.size(), 1u);
  const CopiedStream& stream = protected_run.streams[0];
  const Bytes unprotected =
      mux(stream.sample_rate, stream.channels, payloads_of(protected_run.packets));
  EXPECT_TRUE(unprotected == input_) << "9-byte headers did not come back as ffmpeg's";
}

INSTANTIATE_TEST_SUITE_P(Encodings, AdtsFfmpegTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantorel::test
