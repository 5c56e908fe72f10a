/*
 * Tests reading and writing the head of an AAC AudioSpecificConfig: object type, sample rate and
 * channel configuration. read_aac_config_head returns nothing when the bytes end before the
 * channel configuration. It gives the rate as optional, so an index naming no rate differs from an
 * explicit zero. build_aac_lc_config writes a low-complexity config whose head must read back to
 * the requested rate and to the configuration aac_channel_configuration picks for the channel
 * count.
 */
#include "common/aac_config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies a MallocBuffer's bytes into a vector so whole configs compare with EXPECT_EQ.
Bytes bytes_of(const MallocBuffer& b) { return Bytes(b.span().begin(), b.span().end()); }

TEST(AudioSpecificConfig, ReadsTheHead) {
  struct Case {
    const char* name;
    Bytes config;
    uint32_t object_type;
    std::optional<uint32_t> rate;
    uint8_t channel_configuration;
  };
  const Case cases[] = {
      {"LC 44.1 kHz stereo", {0x12, 0x10}, 2, 44100, 2},
      {"LC 48 kHz mono", {0x11, 0x88}, 2, 48000, 1},
      {"HE-AAC 24 kHz with an extension after the head", {0x2B, 0x10, 0x56, 0xE5}, 5, 24000, 2},
      // 31 escapes to 32 + the next 6 bits (10): object type 42.
      {"escaped object type", {0xF9, 0x46, 0x40}, 42, 48000, 2},
      {"explicit rate", {0x17, 0x80, 0x61, 0xA8, 0x10}, 2, 50000, 2},
      {"explicit rate of zero is stated", {0x17, 0x80, 0x00, 0x00, 0x10}, 2, 0, 2},
      {"index 13 names no rate", {0x16, 0x90}, 2, std::nullopt, 2},
      {"configuration 0", {0x12, 0x00}, 2, 44100, 0},
      {"reserved configuration 15 as written", {0x12, 0x78}, 2, 44100, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Bytes after the channel configuration, such as the extension in the HE-AAC case, are not
    // read and do not change the head.
    const auto head = read_aac_config_head(c.config);
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->object_type, c.object_type);
    EXPECT_EQ(head->sample_rate, c.rate);
    EXPECT_EQ(head->channel_configuration, c.channel_configuration);
  }
}

TEST(AudioSpecificConfig, TooShortStatesNothing) {
  const Bytes cases[] = {
      {},
      {0x12},                    // channel configuration missing
      {0xF8},                    // escaped object type cut short
      {0x17, 0x80, 0x61, 0xA8},  // explicit rate complete, configuration cut short
      {0x17, 0x80},              // explicit rate cut short
  };
  for (const Bytes& config : cases) {
    SCOPED_TRACE(testing::PrintToString(config));
    EXPECT_FALSE(read_aac_config_head(config).has_value());
  }
}

TEST(AudioSpecificConfig, ChannelCountsAndConfigurations) {
  // Configurations 1 to 6 give that many channels and 7 gives eight. Configurations 0 and 8 to 15
  // give no count, since the rest of the array is nullopt.
  const std::optional<uint16_t> counts[16] = {std::nullopt, 1, 2, 3, 4, 5, 6, 8};
  for (uint8_t configuration = 0; configuration < 16; ++configuration) {
    SCOPED_TRACE(int(configuration));
    EXPECT_EQ(aac_channel_count(configuration), counts[configuration]);
  }
  struct Case {
    uint16_t channels;
    uint8_t configuration;
  };
  // Seven and eight channels both map to configuration 7. Counts with no configuration, including
  // 0, 9, 12 and 0xFFFF, map to 0.
  const Case cases[] = {{0, 0}, {1, 1}, {2, 2},  {6, 6},     {7, 7},
                        {8, 7}, {9, 0}, {12, 0}, {0xFFFF, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channels);
    EXPECT_EQ(aac_channel_configuration(c.channels), c.configuration);
  }
}

TEST(AudioSpecificConfig, BuildsLowComplexityConfigs) {
  struct Case {
    uint32_t rate;
    uint16_t channels;
    Bytes written;
    uint32_t rate_read_back;
  };
  // Rates outside the index table are written as an explicit 24-bit field, so 0xFFFFFFFF is held
  // to 0xFFFFFF. Twelve channels are written as configuration 0.
  const Case cases[] = {
      {44100, 2, {0x12, 0x10}, 44100},
      {48000, 1, {0x11, 0x88}, 48000},
      {96000, 2, {0x10, 0x10}, 96000},
      {7350, 6, {0x16, 0x30}, 7350},
      {48000, 8, {0x11, 0xB8}, 48000},
      {48000, 12, {0x11, 0x80}, 48000},
      {50000, 2, {0x17, 0x80, 0x61, 0xA8, 0x10}, 50000},
      {0, 2, {0x17, 0x80, 0x00, 0x00, 0x10}, 0},
      {0xFFFFFF, 1, {0x17, 0xFF, 0xFF, 0xFF, 0x88}, 0xFFFFFF},
      {0xFFFFFFFF, 1, {0x17, 0xFF, 0xFF, 0xFF, 0x88}, 0xFFFFFF},  // held at 24 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.channels) + " channels");
    const MallocBuffer config = build_aac_lc_config(c.rate, c.channels);
    EXPECT_EQ(bytes_of(config), c.written);
    const auto head = read_aac_config_head(config.span());
    ASSERT_TRUE(head.has_value());
    EXPECT_EQ(head->object_type, kAacObjectTypeLowComplexity);
    EXPECT_EQ(head->sample_rate, c.rate_read_back);
    EXPECT_EQ(head->channel_configuration, aac_channel_configuration(c.channels));
  }
}

}  // namespace
}  // namespace vantorel
