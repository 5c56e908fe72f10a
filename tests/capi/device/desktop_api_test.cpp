/*
 * Checks the desktop capture exports of the C header with no back end behind them. The config
 * constructors must copy each argument into its own field and zero every reserved and padding
 * word. The screen and audio opens must check their pointers first and then answer by kind, plus
 * the reserved word for audio, without ever making a handle. The out pointers start at a non-null
 * value, so each test can see whether an open wrote nullptr or left the pointer alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "vantorel/device.h"

namespace {

// Open calls are seeded with these non-null values, never dereferenced, to tell a written nullptr
// apart from an untouched pointer.
vantorel_desktop_capture* const kStale = reinterpret_cast<vantorel_desktop_capture*>(0x10);
vantorel_desktop_audio_capture* const kStaleAudio =
    reinterpret_cast<vantorel_desktop_audio_capture*>(0x10);

TEST(DesktopApi, ScreenConfigurationCarriesItsArguments) {
  // Zero, UINT64_MAX and a full 64-bit pattern are mixed so that any dropped, truncated or swapped
  // word changes the bytes.
  const vantorel_desktop_capture_extra extra{{0x1122334455667788u, 0, UINT64_MAX}};
  const vantorel_desktop_capture_config config =
      vantorel_desktop_capture_config_screen(7, 0xFEDCBA9876543210u, 0xFFFFFFFFu, extra);
  // The screen constructor sets kind 0 and zeroes reserved0 itself.
  EXPECT_EQ(config.kind, 0u);
  EXPECT_EQ(config.selector, 7u);
  EXPECT_EQ(config.source, 0xFEDCBA9876543210u);
  EXPECT_EQ(config.options, 0xFFFFFFFFu);
  EXPECT_EQ(config.reserved0, 0u);
  // The extra block is compared byte for byte, so every word must come through unchanged.
  EXPECT_EQ(std::memcmp(&config.extra, &extra, sizeof extra), 0);
}

// The open answers by the low byte of kind alone, and never makes a handle.
TEST(DesktopApi, OpenAnswersByTheKindByte) {
  // Only kind & 0xFF counts. 0x100 masks to 0 and answers like kind 0, and 0xFFFFFF02 masks to 2
  // and answers like kind 2; 8 and 255 fall outside the listed values and answer unsupported.
  const struct {
    uint32_t kind;
    uint32_t status;
  } cases[] = {
      {0, VANTOREL_DEVICE_NOT_AVAILABLE},     {1, VANTOREL_DEVICE_UNSUPPORTED},
      {2, VANTOREL_DEVICE_BACKEND_FAILURE},   {3, VANTOREL_DEVICE_INVALID_CONFIG},
      {4, VANTOREL_DEVICE_PERMISSION_DENIED}, {5, VANTOREL_DEVICE_CLOSED},
      {6, VANTOREL_DEVICE_TIMED_OUT},         {7, VANTOREL_DEVICE_RESERVED},
      {8, VANTOREL_DEVICE_UNSUPPORTED},       {255, VANTOREL_DEVICE_UNSUPPORTED},
      {0x100, VANTOREL_DEVICE_NOT_AVAILABLE}, {0xFFFFFF02, VANTOREL_DEVICE_BACKEND_FAILURE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    vantorel_desktop_capture_config config =
        vantorel_desktop_capture_config_screen(1, 2, 3, vantorel_desktop_capture_extra{});
    config.kind = c.kind;
    vantorel_desktop_capture* out = kStale;
    EXPECT_EQ(vantorel_desktop_capture_open(&config, &out), c.status);
    // Even kinds that map to a non-error-looking status leave out cleared, so no kind yields a
    // handle.
    EXPECT_EQ(out, nullptr);
  }
}

TEST(DesktopApi, OpenChecksItsPointersFirst) {
  const vantorel_desktop_capture_config config =
      vantorel_desktop_capture_config_screen(0, 0, 0, vantorel_desktop_capture_extra{});
  vantorel_desktop_capture* out = kStale;
  EXPECT_EQ(vantorel_desktop_capture_open(nullptr, &out), VANTOREL_DEVICE_INVALID_ARGUMENT);
  // A null config answers before out is written, unlike the kind answers above, which clear it.
  EXPECT_EQ(out, kStale);
  EXPECT_EQ(vantorel_desktop_capture_open(&config, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);

  const vantorel_desktop_audio_capture_config audio =
      vantorel_desktop_audio_capture_config_loopback(1, 48000);
  vantorel_desktop_audio_capture* audio_out = kStaleAudio;
  EXPECT_EQ(vantorel_desktop_audio_capture_open(nullptr, &audio_out),
            VANTOREL_DEVICE_INVALID_ARGUMENT);
  EXPECT_EQ(audio_out, kStaleAudio);
  EXPECT_EQ(vantorel_desktop_audio_capture_open(&audio, nullptr), VANTOREL_DEVICE_INVALID_ARGUMENT);
}

TEST(DesktopAudioApi, ConstructorsFillEveryWord) {
  // Garbage first: every byte of the record, padding words included, is
  // written by the constructor.
  vantorel_desktop_audio_capture_config system;
  std::memset(&system, 0xCD, sizeof system);
  // The loopback constructor takes only the time base; kind, pid, flag and sample format are its
  // own fixed values.
  system = vantorel_desktop_audio_capture_config_loopback(1001, 30000);
  EXPECT_EQ(system.kind, 0u);
  EXPECT_EQ(system.reserved, 0u);
  EXPECT_EQ(system.pid, 0u);
  EXPECT_FALSE(system.process_flag);
  EXPECT_EQ(system.time_base_num, 1001u);
  EXPECT_EQ(system.time_base_den, 30000u);
  EXPECT_EQ(system.padding0, 0u);
  EXPECT_EQ(system.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
  EXPECT_EQ(system.padding1, 0u);

  const vantorel_desktop_audio_capture_config process =
      vantorel_desktop_audio_capture_config_process_loopback(4242, true, UINT64_MAX, 1);
  EXPECT_EQ(process.kind, 1u);
  EXPECT_EQ(process.reserved, 0u);
  EXPECT_EQ(process.pid, 4242u);
  EXPECT_TRUE(process.process_flag);
  // The time base numerator holds a full 64-bit value, which UINT64_MAX checks.
  EXPECT_EQ(process.time_base_num, UINT64_MAX);
  EXPECT_EQ(process.time_base_den, 1u);
  EXPECT_EQ(process.sample_format, VANTOREL_SAMPLE_FORMAT_F32);
}

// Both constructors' records answer 4; a set reserved word answers 3 only
// for a system (even) kind.
TEST(DesktopAudioApi, OpenAnswersByKindAndReservedWord) {
  // A nonzero reserved word gives unsupported only with an even kind, as in 0/1 and 2/0xFFFFFFFF.
  // With odd kinds such as 1/1, 3/7 and 0xFFFFFFFF/1 it is ignored, and every other row answers
  // not available.
  const struct {
    uint32_t kind;
    uint32_t reserved;
    uint32_t status;
  } cases[] = {
      {0, 0, VANTOREL_DEVICE_NOT_AVAILABLE}, {1, 0, VANTOREL_DEVICE_NOT_AVAILABLE},
      {0, 1, VANTOREL_DEVICE_UNSUPPORTED},   {2, 0xFFFFFFFF, VANTOREL_DEVICE_UNSUPPORTED},
      {1, 1, VANTOREL_DEVICE_NOT_AVAILABLE}, {3, 7, VANTOREL_DEVICE_NOT_AVAILABLE},
      {2, 0, VANTOREL_DEVICE_NOT_AVAILABLE}, {0xFFFFFFFF, 1, VANTOREL_DEVICE_NOT_AVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << "/" << c.reserved);
    vantorel_desktop_audio_capture_config config =
        vantorel_desktop_audio_capture_config_loopback(1, 48000);
    config.kind = c.kind;
    config.reserved = c.reserved;
    vantorel_desktop_audio_capture* out = kStaleAudio;
    EXPECT_EQ(vantorel_desktop_audio_capture_open(&config, &out), c.status);
    EXPECT_EQ(out, nullptr);
  }
  const vantorel_desktop_audio_capture_config process =
      vantorel_desktop_audio_capture_config_process_loopback(1, true, 1, 48000);
  vantorel_desktop_audio_capture* out = kStaleAudio;
  // The process constructor's record, with its flag set, answers not available just as the
  // loopback record does.
  EXPECT_EQ(vantorel_desktop_audio_capture_open(&process, &out), VANTOREL_DEVICE_NOT_AVAILABLE);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
