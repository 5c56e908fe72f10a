// Fuzz target for the WAV parser and muxer, driven only through their C
// functions.
//
// Every input is parsed once. A small independent chunk walker says what
// the answer must be: refused (status 5, both records untouched) or the last
// "fmt " chunk's layout and exactly the bytes of the last "data" chunk, cut
// at the end of the input. An accepted file is then written again by the
// muxer, in packets whose sizes come from the input, and the new file must
// parse to the same samples.
#include <vantorel/container.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "fuzz_records.h"
#include "fuzz_require.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

struct Expected {
  uint32_t rate;
  uint16_t channels;
  uint16_t bits;
  std::span<const uint8_t> data;
};

// What the parser must answer: nothing for a refused file.
std::optional<Expected> walk(std::span<const uint8_t> in) {
  if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 ||
      std::memcmp(in.data() + 8, "WAVE", 4) != 0) {
    return std::nullopt;
  }
  bool have_fmt = false;
  Expected out{};
  uint64_t at = 12;
  while (at + 8 <= in.size()) {
    const uint64_t size = le32(in.data() + at + 4);
    const uint64_t start = at + 8;
    const uint64_t end = std::min<uint64_t>(start + size, in.size());
    const auto body = in.subspan(start, end - start);
    if (std::memcmp(in.data() + at, "fmt ", 4) == 0) {
      if (body.size() < 16) return std::nullopt;
      const uint16_t tag = le16(body.data());
      if (tag != 1 && tag != 3) return std::nullopt;
      if (le32(body.data() + 4) == 0) return std::nullopt;
      have_fmt = true;
      out.channels = le16(body.data() + 2);
      out.rate = le32(body.data() + 4);
      out.bits = le16(body.data() + 14);
    } else if (std::memcmp(in.data() + at, "data", 4) == 0) {
      out.data = body;
    }
    at = end + (size & 1);
  }
  if (!have_fmt) return std::nullopt;
  return out;
}

bool all_bytes(const void* p, size_t n, uint8_t value) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::all_of(b, b + n, [value](uint8_t x) { return x == value; });
}

// Parses and checks the result against `expected`; returns the samples.
std::vector<uint8_t> parse_and_check(std::span<const uint8_t> in,
                                     const std::optional<Expected>& expected) {
  vantorel_stream_info info;
  vantorel_packet packet;
  std::memset(&info, 0xA5, sizeof info);
  std::memset(&packet, 0xA5, sizeof packet);
  const vantorel_container_status status =
      vantorel_wav_parse(in.empty() ? nullptr : in.data(), in.size(), &info, &packet);
  if (!expected) {
    FUZZ_REQUIRE(status == VANTOREL_CONTAINER_WAV_FORMAT_ERROR);
    FUZZ_REQUIRE(all_bytes(&info, sizeof info, 0xA5));
    FUZZ_REQUIRE(all_bytes(&packet, sizeof packet, 0xA5));
    return {};
  }
  FUZZ_REQUIRE(status == VANTOREL_CONTAINER_OK);
  FUZZ_REQUIRE(info.codec == VANTOREL_CODEC_PCM && info.is_video == 0 && info.track_id == 0);
  FUZZ_REQUIRE(info.sample_rate == expected->rate && info.channels == expected->channels);
  FUZZ_REQUIRE(info.time_base_num == 1 && info.time_base_den == expected->rate);
  FUZZ_REQUIRE(info.codec_private == nullptr && info.codec_private_size == 0);
  FUZZ_REQUIRE(packet.size == expected->data.size());
  FUZZ_REQUIRE((packet.data == nullptr) == (packet.size == 0));
  FUZZ_REQUIRE(packet.size == 0 ||
               std::memcmp(packet.data, expected->data.data(), packet.size) == 0);
  const uint64_t frame =
      std::max<uint64_t>(uint64_t{expected->channels} * ((expected->bits + 7u) / 8u), 1);
  FUZZ_REQUIRE(packet.duration == int64_t(packet.size / frame));
  FUZZ_REQUIRE(packet.pts == 0 && packet.dts == 0 && packet.keyframe == 1 && packet.discard == 0);
  std::vector<uint8_t> samples(packet.data, packet.data + packet.size);
  vantorel_packet_free(&packet);
  vantorel_stream_info_free(&info);
  return samples;
}

// Writes the samples again, in packets of sizes drawn from the input.
std::vector<uint8_t> remux(const Expected& format, const std::vector<uint8_t>& samples,
                           uint64_t seed) {
  vantorel_wav_muxer* muxer = vantorel_wav_muxer_create(format.rate, format.channels, format.bits);
  FUZZ_REQUIRE(muxer != nullptr);
  vantorel_fuzz::Generator sizes(seed);
  for (size_t at = 0; at < samples.size();) {
    const size_t n = sizes.chunk(samples.size() - at);
    vantorel_packet packet{};
    packet.data = n == 0 ? nullptr : const_cast<uint8_t*>(samples.data() + at);
    packet.size = n;
    FUZZ_REQUIRE(vantorel_wav_muxer_push_packet(muxer, &packet) == VANTOREL_CONTAINER_OK);
    at += n;
  }
  uint8_t* data = nullptr;
  size_t length = 0;
  FUZZ_REQUIRE(vantorel_wav_muxer_finish(muxer, &data, &length) == VANTOREL_CONTAINER_OK);
  FUZZ_REQUIRE(length == 44 + samples.size() + samples.size() % 2);
  std::vector<uint8_t> file(data, data + length);
  vantorel_buffer_free(data, length);
  FUZZ_REQUIRE(vantorel_wav_muxer_finish(muxer, &data, &length) == VANTOREL_CONTAINER_WRONG_STATE);
  vantorel_wav_muxer_close(muxer);
  return file;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);
  const std::optional<Expected> expected = walk(input);
  const std::vector<uint8_t> samples = parse_and_check(input, expected);
  if (!expected) return 0;

  const std::vector<uint8_t> file = remux(*expected, samples, size == 0 ? 0 : input.back());
  Expected again = *expected;
  again.data = file;
  again.data = again.data.subspan(44, samples.size());
  FUZZ_REQUIRE(parse_and_check(file, again) == samples);
  return 0;
}
