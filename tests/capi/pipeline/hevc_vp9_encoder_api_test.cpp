// HEVC and VP9 encoders opened through the C interface on the stand-in VA
// driver: the open table's HEVC and VP9 columns, the objects they make, the
// device selector (both open in the upload mode) and the release order.
#include <gtest/gtest.h>
#include <va/va.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/stand_in_va.h"
#include "support/video_encode_session.h"
#include "vantorel/pipeline.h"

namespace vantorel::test {
namespace {

using Config = vantorel_auto_video_encode_config;

// Config for the codec at the given size with time base 1/30; everything else keeps the defaults
// from _config_new.
Config hevc(uint32_t width, uint32_t height) {
  return vantorel_auto_video_encode_config_new(VANTOREL_CODEC_HEVC, width, height, 1, 30);
}

Config vp9(uint32_t width, uint32_t height) {
  return vantorel_auto_video_encode_config_new(VANTOREL_CODEC_VP9, width, height, 1, 30);
}

// Each row is a name, a config and the status its open must return. HEVC refuses sizes that are
// not multiples of 8 with 4 (1004 and 484 fail, 1000 opens), while VP9 takes odd sizes. A zero
// dimension gives 5 before the multiple rule, since 644 would fail it. 65528x65528 passes the rule
// but its coded buffer overflows 32 bits, giving 5. Sizes over the driver's limit give 6. Device
// kinds 3 and 5 open; kind 6 is refused with 1.
TEST(HevcVp9EncoderOpen, TheOpenTable) {
  using C = Config&;
  const OpenCase cases[] = {
      {"hevc 640x480", hevc(640, 480), 0},
      {"hevc zero width", hevc(0, 480), 5},
      {"hevc zero height before the multiple rule", hevc(644, 0), 5},
      {"hevc width 1004, a multiple of 4", hevc(1004, 480), 4},
      {"hevc height 484", hevc(640, 484), 4},
      {"hevc width 1000", hevc(1000, 480), 0},
      {"hevc width 65536", hevc(65536, 64), 4},
      {"hevc height 65535", hevc(64, 65535), 4},
      {"hevc size rule before the option flag",
       config_with(hevc(1004, 480), [](C c) { c.option_flag = 1; }), 4},
      {"hevc option flag", config_with(hevc(640, 480), [](C c) { c.option_flag = 1; }), 4},
      {"hevc time base 0", config_with(hevc(640, 480), [](C c) { c.time_base_den = 0; }), 5},
      {"hevc gop 0", config_with(hevc(640, 480), [](C c) { c.gop_length = 0; }), 5},
      {"hevc gop 30", config_with(hevc(640, 480), [](C c) { c.gop_length = 30; }), 0},
      // Passes the size rule; its coded buffer would need more than 32 bits.
      {"hevc coded buffer beyond 32 bits", hevc(65528, 65528), 5},
      {"hevc larger than the driver allows", hevc(4104, 16), 6},
      {"vp9 640x480", vp9(640, 480), 0},
      {"vp9 width 1000", vp9(1000, 480), 0},
      {"vp9 odd size", vp9(33, 17), 0},
      {"vp9 zero height", vp9(640, 0), 5},
      {"vp9 option flag", config_with(vp9(640, 480), [](C c) { c.option_flag = 1; }), 4},
      {"vp9 time base 0", config_with(vp9(640, 480), [](C c) { c.time_base_den = 0; }), 5},
      {"vp9 gop 0", config_with(vp9(640, 480), [](C c) { c.gop_length = 0; }), 5},
      {"vp9 coded buffer beyond 32 bits", vp9(65536, 65536), 5},
      {"vp9 larger than the driver allows", vp9(4097, 16), 6},
      {"hevc with device kind 3",
       config_with(hevc(640, 480),
                   [](C c) {
                     c.device.device_kind = 3;
                     c.device.device_pointer = 0x1234;
                   }),
       0},
      {"vp9 with device kind 5", config_with(vp9(640, 480), [](C c) { c.device.device_kind = 5; }),
       0},
      {"vp9 device kind 6", config_with(vp9(640, 480), [](C c) { c.device.device_kind = 6; }), 1},
  };
  expect_open_table(cases);
}

TEST(HevcVp9EncoderOpen, DriverCapabilitiesDecide) {
  struct Case {
    std::string name;
    Config config;
    void (*arrange)(StandInVa&);
    uint32_t status;
  };
  const Case cases[] = {
      {"no render node", hevc(64, 48), [](StandInVa& va) { va.nodes().make_unopenable(0); }, 6},
      {"hevc without its profile", hevc(64, 48),
       [](StandInVa& va) { va.remove_profile(VAProfileHEVCMain); }, 6},
      {"vp9 without its profile", vp9(64, 48),
       [](StandInVa& va) { va.remove_profile(VAProfileVP9Profile0); }, 4},
      {"vp9 decode only", vp9(64, 48),
       [](StandInVa& va) { va.add_profile(VAProfileVP9Profile0, {VAEntrypointVLD}); }, 4},
      {"vp9 low power only", vp9(64, 48),
       [](StandInVa& va) { va.add_profile(VAProfileVP9Profile0, {VAEntrypointEncSliceLP}); }, 0},
      {"vp9 profile query fails", vp9(64, 48),
       [](StandInVa& va) { va.fail_next(VaCall::QueryConfigProfiles); }, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInVa va;
    c.arrange(va);
    {
      EncoderPtr encoder;
      EXPECT_EQ(open_encoder_on(va, c.config, encoder), c.status);
    }
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

struct ObjectCase {
  std::string name;
  Config config;
  VAProfile profile;
  VAEntrypoint entrypoint;
  // How many surfaces the codec creates: 4 for HEVC, 2 for VP9.
  int surfaces;
};

// The config, surfaces and context each codec makes, and their release in
// reverse order of creation: context, surfaces, config, display.
TEST(HevcVp9EncoderOpen, ObjectsAndReleaseOrder) {
  const ObjectCase cases[] = {
      {"hevc", hevc(64, 48), VAProfileHEVCMain, VAEntrypointEncSlice, 4},
      {"vp9", vp9(64, 48), VAProfileVP9Profile0, VAEntrypointEncSlice, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StandInVa va;
    EncoderPtr encoder;
    ASSERT_EQ(open_encoder_on(va, c.config, encoder), 0u);
    EXPECT_EQ(va.live(),
              (LiveCounts{.displays = 1, .configs = 1, .contexts = 1, .surfaces = c.surfaces}));
    const auto& log = va.call_log();
    // Finds the first successful CreateConfig so its attributes can be read: exactly one, rate
    // control set to CQP.
    const auto config = std::find_if(log.begin(), log.end(), [](const CallRecord& r) {
      return r.call == VaCall::CreateConfig && r.status == VA_STATUS_SUCCESS;
    });
    ASSERT_NE(config, log.end());
    const auto attributes = va.config_attributes(config->id);
    ASSERT_EQ(attributes.size(), 1u);
    EXPECT_EQ(attributes[0].type, VAConfigAttribRateControl);
    EXPECT_EQ(attributes[0].value, uint32_t{VA_RC_CQP});
    // Every surface has exactly the picture size, 64x48.
    for (VASurfaceID id : va.live_surfaces()) {
      const auto surface = va.surface(id);
      EXPECT_EQ(surface.width, 64u);
      EXPECT_EQ(surface.height, 48u);
    }

    // Drops the calls made before the reset, so only the release is compared. For HEVC that is
    // DestroyContext, four DestroySurfaces, DestroyConfig, then Terminate.
    const std::size_t before = va.call_sequence().size();
    encoder.reset();
    auto sequence = va.call_sequence();
    sequence.erase(sequence.begin(), sequence.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<VaCall> expected{VaCall::DestroyContext};
    expected.insert(expected.end(), c.surfaces, VaCall::DestroySurfaces);
    expected.push_back(VaCall::DestroyConfig);
    expected.push_back(VaCall::Terminate);
    EXPECT_EQ(sequence, expected);
    EXPECT_TRUE(va.nothing_live());
    EXPECT_TRUE(va.misuse().empty());
  }
}

// With a device the import mode is tried first; HEVC and VP9 refuse it
// before touching the driver, and the upload mode opens.
TEST(HevcVp9EncoderOpen, WithADeviceTheUploadModeOpensAtTheFirstDisplay) {
  // Device kind 5 makes the open try the import mode first. GetDisplayDrm is called once and one
  // display exists, so the refused import mode leaves no display of its own.
  for (Config config : {hevc(64, 48), vp9(64, 48)}) {
    SCOPED_TRACE(config.codec);
    config.device.device_kind = 5;
    StandInVa va;
    EncoderPtr encoder;
    ASSERT_EQ(open_encoder_on(va, config, encoder), 0u);
    EXPECT_EQ(va.calls(VaCall::GetDisplayDrm), 1);
    EXPECT_EQ(va.displays().size(), 1u);
  }
}

}  // namespace
}  // namespace vantorel::test
