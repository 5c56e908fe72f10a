// The VA object owners and VaResources: what each owner releases, and the
// one release order (context, surfaces, config, display last) on success
// and on every failure while the objects are made.
#include "va/va_resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/stand_in_va.h"

namespace vantorel::va {
namespace {

using test::StandInVa;
using test::VaCall;

// The log from the first destroy on, as call kinds.
std::vector<VaCall> release_calls(const StandInVa& driver, std::size_t from) {
  // The log entries from index `from` on, reduced to their call kinds so that whole sequences can
  // be compared.
  std::vector<VaCall> calls;
  const auto& log = driver.call_log();
  for (std::size_t i = from; i < log.size(); ++i) calls.push_back(log[i].call);
  return calls;
}

VaResourcesRequest decode_request(uint32_t surfaces) {
  // Decoding into 64x48 YUV 4:2:0 render targets; only the surface count changes between the tests
  // that use it.
  static constexpr VAConfigAttrib kAttributes[] = {kYuv420RenderTarget};
  return VaResourcesRequest{VAProfileH264Main, VAEntrypointVLD,   kAttributes, 64, 48,
                            surfaces,          SurfaceUse::Decode};
}

TEST(VaResources, MadeInOrderAndReleasedInReverse) {
  StandInVa driver;
  {
    VaDisplay display = open_va_display(driver.platform());
    ASSERT_TRUE(display);
    // Config, then three surfaces, then context are created on the driver, each owner taking its
    // own share of the display.
    auto resources = create_va_resources(display, decode_request(3));
    ASSERT_TRUE(resources.has_value());
    EXPECT_EQ(driver.live(),
              (test::LiveCounts{.displays = 1, .configs = 1, .contexts = 1, .surfaces = 3}));
    EXPECT_EQ(display.share_count(), 1u + 1 + 1 + 3 + 1) << "every owner holds a share";
    const std::vector<VASurfaceID> ids = driver.live_surfaces();
    // The count falls from 7 to 6, and the owners' shares keep vaTerminate from running.
    display.reset();  // the resources keep the display alive
    EXPECT_EQ(driver.calls(VaCall::Terminate), 0);
    // Marks where release begins, so only calls made by resources->reset() are compared.
    const std::size_t mark = driver.call_log().size();
    resources->reset();
    EXPECT_EQ(release_calls(driver, mark),
              (std::vector<VaCall>{VaCall::DestroyContext, VaCall::DestroySurfaces,
                                   VaCall::DestroySurfaces, VaCall::DestroySurfaces,
                                   VaCall::DestroyConfig, VaCall::Terminate}));
    // Surfaces go last made first.
    const auto& log = driver.call_log();
    // Entry mark+0 is DestroyContext; mark+1 to mark+3 are the surfaces, newest (ids[2]) first and
    // oldest (ids[0]) last, since live_surfaces() lists them in creation order.
    EXPECT_EQ(log[mark + 1].id, ids[2]);
    EXPECT_EQ(log[mark + 3].id, ids[0]);
  }
  EXPECT_TRUE(driver.nothing_live());
  // gtest builds the message only when the check fails, so front() is reached only when misuse()
  // has an entry.
  EXPECT_TRUE(driver.misuse().empty()) << driver.misuse().front();
}

TEST(VaResources, MakesWhatTheRequestAsks) {
  StandInVa driver;
  VaDisplay display = open_va_display(driver.platform());
  ASSERT_TRUE(display);
  static constexpr VAConfigAttrib kRateControl[] = {{VAConfigAttribRateControl, VA_RC_CQP}};
  // An encode request at 320x240 with four surfaces and CQP rate control, to show that each field
  // reaches the driver.
  auto resources = create_va_resources(
      display, VaResourcesRequest{VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                                  kRateControl, 320, 240, 4, SurfaceUse::Encode});
  ASSERT_TRUE(resources.has_value());
  ASSERT_EQ(resources->surfaces.size(), 4u);
  const auto config = driver.config_attributes(resources->config.id());
  ASSERT_EQ(config.size(), 1u);
  EXPECT_EQ(config[0].type, VAConfigAttribRateControl);
  EXPECT_EQ(config[0].value, static_cast<uint32_t>(VA_RC_CQP));
  for (const VaSurface& surface : resources->surfaces) {
    EXPECT_EQ(surface.width(), 320u);
    EXPECT_EQ(surface.height(), 240u);
    const auto attributes = driver.surface_attributes(surface.id());
    // Encode surfaces carry two attributes, an encoder usage hint followed by a settable NV12
    // pixel format.
    ASSERT_EQ(attributes.size(), 2u);
    EXPECT_EQ(attributes[0].type, VASurfaceAttribUsageHint);
    EXPECT_EQ(attributes[0].value.value.i, VA_SURFACE_ATTRIB_USAGE_HINT_ENCODER);
    EXPECT_EQ(attributes[1].type, VASurfaceAttribPixelFormat);
    EXPECT_EQ(attributes[1].flags, static_cast<uint32_t>(VA_SURFACE_ATTRIB_SETTABLE));
    EXPECT_EQ(static_cast<uint32_t>(attributes[1].value.value.i), kNv12Fourcc);
  }
  auto decode = create_nv12_surface(display, 16, 16, SurfaceUse::Decode);
  ASSERT_TRUE(decode.has_value());
  const auto attributes = driver.surface_attributes(decode->id());
  // A decode surface carries only the pixel format attribute, with no usage hint.
  ASSERT_EQ(attributes.size(), 1u);
  EXPECT_EQ(attributes[0].type, VASurfaceAttribPixelFormat);
}

// A failing call at every step: its status comes back, and what was made
// before it is released in reverse order with nothing left behind.
TEST(VaResources, FailureWhileMakingReleasesWhatWasMade) {
  // The driver call that fails, which occurrence of it fails, the status it returns, and the
  // destroy calls expected afterwards.
  struct Case {
    VaCall call;
    int occurrence;
    VAStatus status;
    std::vector<VaCall> released;
  };
  const Case cases[] = {
      {VaCall::CreateConfig, 1, VA_STATUS_ERROR_UNSUPPORTED_PROFILE, {}},
      {VaCall::CreateSurfaces, 1, VA_STATUS_ERROR_ALLOCATION_FAILED, {VaCall::DestroyConfig}},
      {VaCall::CreateSurfaces,
       3,
       VA_STATUS_ERROR_ALLOCATION_FAILED,
       {VaCall::DestroySurfaces, VaCall::DestroySurfaces, VaCall::DestroyConfig}},
      {VaCall::CreateContext,
       1,
       VA_STATUS_ERROR_OPERATION_FAILED,
       {VaCall::DestroySurfaces, VaCall::DestroySurfaces, VaCall::DestroySurfaces,
        VaCall::DestroyConfig}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(test::va_call_name(c.call)) + " #" + std::to_string(c.occurrence));
    StandInVa driver;
    driver.fail(c.call, c.occurrence, c.status);
    VaDisplay display = open_va_display(driver.platform());
    ASSERT_TRUE(display);
    const std::size_t mark = driver.call_log().size();
    auto resources = create_va_resources(display, decode_request(3));
    ASSERT_FALSE(resources.has_value());
    // The driver's own status comes back as the error, not a generic failure.
    EXPECT_EQ(resources.error(), c.status);
    // The share count is back to 1: each partly built owner has released its share.
    EXPECT_EQ(display.share_count(), 1u);
    std::vector<VaCall> released;
    // The log after the mark also holds the creation calls, so only the surface and config
    // releases are kept for the comparison.
    for (VaCall call : release_calls(driver, mark)) {
      if (call == VaCall::DestroySurfaces || call == VaCall::DestroyConfig)
        released.push_back(call);
    }
    EXPECT_EQ(released, c.released);
    display.reset();
    EXPECT_TRUE(driver.nothing_live());
    EXPECT_TRUE(driver.misuse().empty());
  }
}

TEST(VaResources, MovedResourcesReleaseOnce) {
  StandInVa driver;
  VaDisplay display = open_va_display(driver.platform());
  auto made = create_va_resources(display, decode_request(2));
  ASSERT_TRUE(made.has_value());
  VaResources held = std::move(*made);
  VaResources other;
  // Both moves transfer ownership, so each object is destroyed exactly once, as the call counts at
  // the end confirm.
  other = std::move(held);
  // A surface taken out of the pool is released by whoever holds it.
  VaSurface taken = std::move(other.surfaces[0]);
  EXPECT_FALSE(other.surfaces[0]);
  // This reset releases the context, the one surface still in the pool and the config, but not the
  // surface taken out.
  other.reset();
  EXPECT_EQ(driver.live().surfaces, 1);
  EXPECT_EQ(driver.live().contexts, 0);
  display.reset();
  EXPECT_EQ(driver.live().displays, 1) << "the surface keeps its display";
  // Releasing the last surface also drops the last display share, so everything is now gone.
  taken.reset();
  EXPECT_TRUE(driver.nothing_live());
  EXPECT_EQ(driver.calls(VaCall::DestroyContext), 1);
  EXPECT_EQ(driver.calls(VaCall::DestroyConfig), 1);
  EXPECT_EQ(driver.calls(VaCall::DestroySurfaces), 2);
}

TEST(VaObjects, BufferImageAndMappingRelease) {
  StandInVa driver;
  VaDisplay display = open_va_display(driver.platform());
  auto resources = create_va_resources(display, decode_request(1));
  ASSERT_TRUE(resources.has_value());
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  {
    // An 8-byte slice-data buffer with one element, filled from `bytes`, so the mapping can be
    // checked against them.
    auto buffer =
        create_buffer(display, resources->context.id(), VASliceDataBufferType, 8, 1, bytes);
    ASSERT_TRUE(buffer.has_value());
    auto mapping = VaMapping::map(display, buffer->id());
    ASSERT_TRUE(mapping.has_value());
    EXPECT_EQ(std::memcmp(mapping->data(), bytes, 8), 0);
    EXPECT_EQ(driver.live().mapped, 1);
    VaMapping moved = std::move(*mapping);
    EXPECT_EQ(moved.unmap(), VA_STATUS_SUCCESS);
    // The first unmap clears the mapping, so the second call succeeds without reaching the driver:
    // one UnmapBuffer in total.
    EXPECT_EQ(moved.unmap(), VA_STATUS_SUCCESS) << "a second unmap does nothing";
    EXPECT_EQ(driver.calls(VaCall::UnmapBuffer), 1);
    auto format = find_image_format(display, kNv12Fourcc);
    // The outer expected holds the query status and the inner optional says whether NV12 was
    // listed; both must hold a value.
    ASSERT_TRUE(format.has_value() && format->has_value());
    auto image = create_image(display, **format, 64, 48);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(driver.live().images, 1);
    auto image_map = VaMapping::map(display, image->get().buf);
    ASSERT_TRUE(image_map.has_value());
  }
  EXPECT_EQ(driver.live().buffers, 0);
  EXPECT_EQ(driver.live().images, 0);
  EXPECT_EQ(driver.live().mapped, 0);
  EXPECT_TRUE(driver.misuse().empty()) << driver.misuse().front();
  // Only the next CreateBuffer fails, and its status must come back as the error of create_buffer.
  driver.fail_next(VaCall::CreateBuffer, VA_STATUS_ERROR_ALLOCATION_FAILED);
  auto refused =
      create_buffer(display, resources->context.id(), VASliceDataBufferType, 8, 1, bytes);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), VA_STATUS_ERROR_ALLOCATION_FAILED);
}

TEST(VaObjects, CapabilityQueries) {
  StandInVa driver;
  // Only VP9 Profile 0 is listed after this, so the profile query returns exactly one entry.
  driver.clear_profiles();
  driver.add_profile(VAProfileVP9Profile0, {VAEntrypointEncPicture, VAEntrypointEncSliceLP});
  driver.set_attribute(VAProfileVP9Profile0, VAEntrypointEncPicture, VAConfigAttribEncMaxRefFrames,
                       0x80000000u);
  VaDisplay display = open_va_display(driver.platform());
  auto profiles = query_profiles(display);
  ASSERT_TRUE(profiles.has_value());
  EXPECT_EQ(*profiles, std::vector<VAProfile>{VAProfileVP9Profile0});
  auto entrypoints = query_entrypoints(display, VAProfileVP9Profile0);
  ASSERT_TRUE(entrypoints.has_value());
  EXPECT_EQ(*entrypoints,
            (std::vector<VAEntrypoint>{VAEntrypointEncPicture, VAEntrypointEncSliceLP}));
  // H.264 Main was removed by clear_profiles, so the entrypoint query returns the driver's
  // unsupported-profile status.
  auto missing = query_entrypoints(display, VAProfileH264Main);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), VA_STATUS_ERROR_UNSUPPORTED_PROFILE);
  auto refs = get_config_attribute(display, VAProfileVP9Profile0, VAEntrypointEncPicture,
                                   VAConfigAttribEncMaxRefFrames);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(*refs, 0x80000000u);
  // No value was set for this profile and entrypoint pair, so the value tested here is what the
  // driver reports by itself, which must include the CQP bit.
  auto rate = get_config_attribute(display, VAProfileVP9Profile0, VAEntrypointEncSliceLP,
                                   VAConfigAttribRateControl);
  ASSERT_TRUE(rate.has_value());
  EXPECT_NE(*rate & VA_RC_CQP, 0u);
  driver.fail_next(VaCall::QueryConfigProfiles);
  EXPECT_FALSE(query_profiles(display).has_value());

  // An empty format list is a successful query that finds nothing: a value holding an empty
  // optional, not an error.
  driver.set_image_formats({});
  auto none = find_image_format(display, kNv12Fourcc);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  // A failed query is told apart from "not found" by carrying the status as the error.
  driver.fail_next(VaCall::QueryImageFormats, VA_STATUS_ERROR_OPERATION_FAILED);
  auto failed = find_image_format(display, kNv12Fourcc);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), VA_STATUS_ERROR_OPERATION_FAILED);
}

}  // namespace
}  // namespace vantorel::va
