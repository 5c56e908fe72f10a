// The stand-in VA driver where tests lean on it: libva's statuses for bad
// ids, the recorded buffers per picture, image copies with odd layouts, the
// encode hook and its coded segment list, DMA-BUF export and import, the
// failure plan and the misuse it reports.
#include "support/stand_in_va.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <numeric>
#include <vector>

#include "support/leak_check.h"
#include "va/va_display.h"
#include "va/va_resources.h"

namespace vantorel::test {
namespace {

using va::VaDisplay;
using va::VaResources;

// Holds one display plus the config, context and two surfaces of the given profile, entry point
// and size. The display comes from driver.platform(), so every call the resources make reaches
// `driver`.
struct Session {
  explicit Session(StandInVa& driver, VAProfile profile = VAProfileH264Main,
                   VAEntrypoint entrypoint = VAEntrypointVLD, uint32_t width = 64,
                   uint32_t height = 48)
      : display(va::open_va_display(driver.platform())) {
    static constexpr VAConfigAttrib kAttributes[] = {va::kYuv420RenderTarget};
    // The 2 is the surface count, so surface(0) and surface(1) are the only valid indices. A VLD
    // entry point asks for decode surfaces, and any other entry point asks for encode surfaces.
    auto made = va::create_va_resources(
        display, {profile, entrypoint, kAttributes, width, height, 2,
                  entrypoint == VAEntrypointVLD ? va::SurfaceUse::Decode : va::SurfaceUse::Encode});
    // On failure, resources stays default. A test that needs it checks s.resources.context first.
    if (made) resources = std::move(*made);
  }
  VADisplay dpy() const { return display.get(); }
  // The index is unchecked, so this is valid only after a successful creation and only for 0 or 1.
  VASurfaceID surface(std::size_t i) const { return resources.surfaces[i].id(); }
  VAContextID context() const { return resources.context.id(); }

  // display is declared before resources so that it is destroyed after them: members are destroyed
  // in reverse order, and the resources are released on this display.
  VaDisplay display;
  VaResources resources;
};

// Fills a surface with a pattern that differs per row and column.
void paint(SurfaceView view, uint8_t seed) {
  for (std::size_t i = 0; i < view.bytes.size(); ++i) {
    // view.bytes covers luma then chroma, so i / view.width counts rows across both planes. For
    // width 64 and seed 5, byte 65 (row 1) is 5 + 455 + 13 = 473, which is stored as 217.
    view.bytes[i] = static_cast<uint8_t>(seed + i * 7 + i / view.width * 13);
  }
}

TEST(StandInVa, AnswersBadIdsAsLibvaDoes) {
  StandInVa driver;
  Session s(driver);
  // The rows below need a live context and surfaces, so a failed Session ends the test here.
  ASSERT_TRUE(s.resources.context);
  StandInVa& d = driver;
  // 0xdead and 0xbeef are used as ids the driver is expected never to have issued in this test.
  VASurfaceID bad_surface = 0xdead;
  VABufferID buffer = 0;
  VAImage image{};
  VAImageFormat nv12 = StandInVa::nv12_format();
  VAImageFormat yv12{};
  yv12.fourcc = VA_FOURCC_YV12;
  VAConfigID config = 0;
  VAProfile profiles[16];
  int count = 0;
  VAEntrypoint entrypoints[8];
  struct Case {
    const char* what;
    VAStatus got;
    VAStatus want;
  };
  // Every call runs while the array is built, in the order listed and before any comparison. The
  // "unknown display" row passes the address of count where the display belongs.
  const Case cases[] = {
      {"destroy unknown surface", d.destroy_surfaces(s.dpy(), &bad_surface, 1),
       VA_STATUS_ERROR_INVALID_SURFACE},
      {"sync unknown surface", d.sync_surface(s.dpy(), bad_surface),
       VA_STATUS_ERROR_INVALID_SURFACE},
      {"begin on unknown surface", d.begin_picture(s.dpy(), s.context(), bad_surface),
       VA_STATUS_ERROR_INVALID_SURFACE},
      {"begin on unknown context", d.begin_picture(s.dpy(), 0xbeef, s.surface(0)),
       VA_STATUS_ERROR_INVALID_CONTEXT},
      {"buffer on unknown context",
       d.create_buffer(s.dpy(), 0xbeef, VASliceDataBufferType, 4, 1, nullptr, &buffer),
       VA_STATUS_ERROR_INVALID_CONTEXT},
      {"map unknown buffer", d.map_buffer(s.dpy(), 0xbeef, reinterpret_cast<void**>(&buffer)),
       VA_STATUS_ERROR_INVALID_BUFFER},
      {"destroy unknown image", d.destroy_image(s.dpy(), 0xbeef), VA_STATUS_ERROR_INVALID_IMAGE},
      {"get into unknown image", d.get_image(s.dpy(), s.surface(0), 0, 0, 64, 48, 0xbeef),
       VA_STATUS_ERROR_INVALID_IMAGE},
      {"image format not offered", d.create_image(s.dpy(), &yv12, 64, 48, &image),
       VA_STATUS_ERROR_INVALID_IMAGE_FORMAT},
      {"image too large", d.create_image(s.dpy(), &nv12, 8192, 48, &image),
       VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED},
      {"unknown profile",
       d.create_config(s.dpy(), VAProfileJPEGBaseline, VAEntrypointVLD, nullptr, 0, &config),
       VA_STATUS_ERROR_UNSUPPORTED_PROFILE},
      {"unknown entry point",
       d.create_config(s.dpy(), VAProfileAV1Profile0, VAEntrypointEncSlice, nullptr, 0, &config),
       VA_STATUS_ERROR_UNSUPPORTED_ENTRYPOINT},
      {"entry points of unknown profile",
       d.query_config_entrypoints(s.dpy(), VAProfileJPEGBaseline, entrypoints, &count),
       VA_STATUS_ERROR_UNSUPPORTED_PROFILE},
      {"destroy unknown config", d.destroy_config(s.dpy(), 0xbeef), VA_STATUS_ERROR_INVALID_CONFIG},
      {"context on unknown config",
       d.create_context(s.dpy(), 0xbeef, 64, 48, VA_PROGRESSIVE, nullptr, 0, &config),
       VA_STATUS_ERROR_INVALID_CONFIG},
      {"unknown display", d.query_config_profiles(&count, profiles, &count),
       VA_STATUS_ERROR_INVALID_DISPLAY},
      {"render outside a picture", d.render_picture(s.dpy(), s.context(), &buffer, 0),
       VA_STATUS_ERROR_OPERATION_FAILED},
  };
  // Each mismatch names its row, and a failing row does not stop the remaining checks.
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// Arguments a driver refuses when making configs and surfaces.
TEST(StandInVa, RefusesConfigsAndSurfacesADriverRefuses) {
  StandInVa driver;
  // H.264 constrained baseline encode is set to offer CBR rate control only and no packed headers.
  // The configs below show create_config checking requested attributes against these settings.
  driver.set_attribute(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                       VAConfigAttribRateControl, VA_RC_CBR);
  driver.set_attribute(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                       VAConfigAttribEncPackedHeaders, VA_ATTRIB_NOT_SUPPORTED);
  Session s(driver);
  auto config = [&](VAProfile profile, VAEntrypoint entrypoint, VAConfigAttrib attribute) {
    VAConfigID id = VA_INVALID_ID;
    // A successful config is destroyed at once, so only the status is kept.
    const VAStatus status = driver.create_config(s.dpy(), profile, entrypoint, &attribute, 1, &id);
    if (status == VA_STATUS_SUCCESS) driver.destroy_config(s.dpy(), id);
    return status;
  };
  EXPECT_EQ(config(VAProfileH264Main, VAEntrypointVLD, va::kYuv420RenderTarget), VA_STATUS_SUCCESS);
  EXPECT_EQ(
      config(VAProfileH264Main, VAEntrypointVLD, {VAConfigAttribRTFormat, VA_RT_FORMAT_YUV422}),
      VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
  // CQP is refused because only CBR is offered, and a value outside the offered set answers
  // INVALID_VALUE. An attribute marked not supported answers ATTR_NOT_SUPPORTED instead, as the
  // packed-header row shows.
  EXPECT_EQ(config(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                   {VAConfigAttribRateControl, VA_RC_CQP}),
            VA_STATUS_ERROR_INVALID_VALUE);
  EXPECT_EQ(config(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                   {VAConfigAttribRateControl, VA_RC_CBR}),
            VA_STATUS_SUCCESS);
  EXPECT_EQ(config(VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice,
                   {VAConfigAttribEncPackedHeaders, VA_ENC_PACKED_HEADER_SEQUENCE}),
            VA_STATUS_ERROR_ATTR_NOT_SUPPORTED);
  driver.remove_profile(VAProfileHEVCMain);
  // After remove_profile, even HEVC Main decode fails as an unsupported profile.
  EXPECT_EQ(config(VAProfileHEVCMain, VAEntrypointVLD, va::kYuv420RenderTarget),
            VA_STATUS_ERROR_UNSUPPORTED_PROFILE);

  auto surface = [&](unsigned format, unsigned width, unsigned height, VASurfaceAttrib attribute) {
    VASurfaceID id = VA_INVALID_SURFACE;
    const VAStatus status =
        driver.create_surfaces(s.dpy(), format, width, height, &id, 1, &attribute, 1);
    // As with configs, each surface made here is destroyed at once, which the live count at the
    // end relies on.
    if (status == VA_STATUS_SUCCESS) driver.destroy_surfaces(s.dpy(), &id, 1);
    return status;
  };
  VASurfaceAttrib nv12{};
  nv12.type = VASurfaceAttribPixelFormat;
  nv12.value.value.i = VA_FOURCC_NV12;
  // The copy keeps the pixel-format type and changes only the fourcc.
  VASurfaceAttrib yuy2 = nv12;
  yuy2.value.value.i = VA_FOURCC_YUY2;
  VASurfaceAttrib user_memory{};
  user_memory.type = VASurfaceAttribMemoryType;
  user_memory.value.value.i = VA_SURFACE_ATTRIB_MEM_TYPE_USER_PTR;
  VASurfaceAttrib prime_without_description = user_memory;
  prime_without_description.value.value.i = VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2;
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 64, 48, nv12), VA_STATUS_SUCCESS);
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV422, 64, 48, nv12), VA_STATUS_ERROR_UNSUPPORTED_RT_FORMAT);
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 64, 48, yuy2), VA_STATUS_ERROR_INVALID_PARAMETER);
  // A zero width answers INVALID_PARAMETER, while a width over the limit answers
  // RESOLUTION_NOT_SUPPORTED: there are two statuses for two kinds of bad size.
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 0, 48, nv12), VA_STATUS_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 4097, 48, nv12), VA_STATUS_ERROR_RESOLUTION_NOT_SUPPORTED);
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 64, 48, user_memory),
            VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE);
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 64, 48, prime_without_description),
            VA_STATUS_ERROR_INVALID_PARAMETER);
  driver.set_max_size(8192, 8192);
  // After set_max_size raises the limit, the same 4097-wide request succeeds.
  EXPECT_EQ(surface(VA_RT_FORMAT_YUV420, 4097, 48, nv12), VA_STATUS_SUCCESS);
  // Only the Session's two surfaces remain, which shows that every surface the lambda made was
  // destroyed again.
  EXPECT_EQ(driver.live().surfaces, 2);
  EXPECT_TRUE(driver.misuse().empty());
}

// A decode hook paints the target surface at vaEndPicture; without
// recording no picture is kept, but the hook still sees the buffers.
TEST(StandInVa, DecodeHookPaintsTheTarget) {
  StandInVa driver;
  driver.set_recording(false);
  Session s(driver, VAProfileH264Main, VAEntrypointVLD, 16, 16);
  std::size_t buffers_seen = 0;
  // The hook fills the target with the first slice-data byte, or with zeros when no slice-data
  // buffer was rendered.
  driver.set_decode_hook([&](const RecordedPicture& picture, SurfaceView target) {
    buffers_seen += picture.buffers.size();
    const RecordedBuffer* data = picture.find(VASliceDataBufferType);
    std::fill(target.bytes.begin(), target.bytes.end(), data ? data->bytes.at(0) : 0);
  });
  const uint8_t slice[1] = {0x5A};
  auto d = va::create_buffer(s.display, s.context(), VASliceDataBufferType, 1, 1, slice);
  ASSERT_TRUE(d);
  VABufferID id = d->id();
  // surface(1) is the target, which leaves surface(0) to show that nothing else is painted.
  ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(1)), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.render_picture(s.dpy(), s.context(), &id, 1), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_SUCCESS);
  EXPECT_EQ(buffers_seen, 1u);
  EXPECT_TRUE(driver.pictures().empty());
  const SurfaceView painted = driver.surface(s.surface(1));
  // A 16x16 NV12 surface holds 256 luma and 128 chroma bytes: 384 = 16 * 24, and every one of them
  // is painted.
  EXPECT_EQ(std::count(painted.bytes.begin(), painted.bytes.end(), 0x5A), 16 * 24);
  EXPECT_EQ(driver.surface(s.surface(0)).bytes[0], 0) << "only the target";
}

TEST(StandInVa, RecordsEveryRenderedBufferPerPicture) {
  StandInVa driver;
  Session s(driver);
  VAPictureParameterBufferH264 params{};
  params.frame_num = 7;
  // num_ref_frames stays 3 for all three pictures. The frame_num of 7 is overwritten by the loop.
  params.num_ref_frames = 3;
  const uint8_t slice[5] = {0x65, 0x88, 0x84, 0x00, 0x21};
  for (int picture = 0; picture < 3; ++picture) {
    params.frame_num = static_cast<uint16_t>(picture);
    // New buffers are made for each picture with that pass's frame_num. The checks read the copies
    // held in driver.pictures().
    auto p = va::create_buffer(s.display, s.context(), VAPictureParameterBufferType, sizeof(params),
                               1, &params);
    auto d =
        va::create_buffer(s.display, s.context(), VASliceDataBufferType, sizeof(slice), 1, slice);
    ASSERT_TRUE(p && d);
    VABufferID ids[2] = {p->id(), d->id()};
    // picture % 2 targets surfaces 0, 1, 0, so the third picture lands on surface(0).
    ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(picture % 2)),
              VA_STATUS_SUCCESS);
    // The two buffers go in through separate render calls, and both are recorded under the same
    // picture.
    ASSERT_EQ(driver.render_picture(s.dpy(), s.context(), ids, 1), VA_STATUS_SUCCESS);
    ASSERT_EQ(driver.render_picture(s.dpy(), s.context(), ids + 1, 1), VA_STATUS_SUCCESS);
    ASSERT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_SUCCESS);
  }
  ASSERT_EQ(driver.pictures().size(), 3u);
  const RecordedPicture& third = driver.pictures()[2];
  EXPECT_TRUE(third.ended);
  EXPECT_EQ(third.target, s.surface(0));
  EXPECT_EQ(third.profile, VAProfileH264Main);
  EXPECT_EQ(third.count(VAPictureParameterBufferType), 1u);
  // param<> reads the recorded bytes back as the struct: frame_num 2 comes from the third pass.
  EXPECT_EQ(third.param<VAPictureParameterBufferH264>(VAPictureParameterBufferType).frame_num, 2);
  EXPECT_EQ(third.param<VAPictureParameterBufferH264>(VAPictureParameterBufferType).num_ref_frames,
            3);
  const RecordedBuffer* data = third.find(VASliceDataBufferType);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->bytes, std::vector<uint8_t>(slice, slice + 5));
  EXPECT_EQ(third.find(VAIQMatrixBufferType), nullptr);
  // The Session still holds its context, config and surfaces at this point.
  EXPECT_FALSE(driver.nothing_live());
  // The resources are released before the display, the same order the Session's destructor would
  // use.
  s.resources.reset();
  s.display.reset();
  EXPECT_TRUE(driver.nothing_live());
  EXPECT_TRUE(driver.misuse().empty());
}

// vaGetImage and vaPutImage move exactly the rectangle through any image
// layout; a short image gets the rows that fit and no more.
TEST(StandInVa, ImagesCopyThroughTheirLayout) {
  // Each layout changes pitch, offsets, gaps or buffer size. The checks read rows through the
  // offsets and pitches the image reports, so they hold for any of them.
  const ImageLayout layouts[] = {
      {},
      {.pitch_padding = 3},
      {.pitch_alignment = 64, .offset0 = 100, .plane_gap = 17},
      {.size_adjust = -64 * 5},
  };
  for (const ImageLayout& layout : layouts) {
    StandInVa driver;
    driver.set_image_layout(layout);
    Session s(driver, VAProfileH264Main, VAEntrypointVLD, 64, 48);
    SurfaceView source = driver.surface(s.surface(0));
    paint(source, 5);
    VAImageFormat nv12 = StandInVa::nv12_format();
    VAImage image{};
    ASSERT_EQ(driver.create_image(s.dpy(), &nv12, 64, 48, &image), VA_STATUS_SUCCESS);
    ASSERT_EQ(driver.get_image(s.dpy(), s.surface(0), 0, 0, 64, 48, image.image_id),
              VA_STATUS_SUCCESS);
    void* mapped = nullptr;
    ASSERT_EQ(driver.map_buffer(s.dpy(), image.buf, &mapped), VA_STATUS_SUCCESS);
    const auto* bytes = static_cast<const uint8_t*>(mapped);
    uint32_t luma_ok = 0;
    uint32_t chroma_ok = 0;
    for (uint32_t r = 0; r < 48; ++r) {
      const std::size_t at = image.offsets[0] + std::size_t{r} * image.pitches[0];
      // Counting stops at the first row that would run past data_size, so rows of a short image
      // beyond its end are not read.
      if (at + 64 > image.data_size) break;
      // Surface rows are read at a tight 64-byte pitch, while image rows use the pitch the image
      // reports.
      luma_ok += std::memcmp(bytes + at, source.luma + r * 64, 64) == 0;
    }
    // 48 lines of 4:2:0 give 24 chroma rows of 64 interleaved bytes.
    for (uint32_t r = 0; r < 24; ++r) {
      const std::size_t at = image.offsets[1] + std::size_t{r} * image.pitches[1];
      if (at + 64 > image.data_size) break;
      chroma_ok += std::memcmp(bytes + at, source.chroma + r * 64, 64) == 0;
    }
    EXPECT_EQ(luma_ok, 48u);
    // At pitch 64 the chroma plane starts at 3072, and the short buffer ends at 4608 - 320 = 4288.
    // So rows 0 to 18 fit, which gives 19.
    EXPECT_EQ(chroma_ok, layout.size_adjust < 0 ? 19u : 24u);
    EXPECT_EQ(driver.unmap_buffer(s.dpy(), image.buf), VA_STATUS_SUCCESS);
    // Put the image into the other surface: the rows the image holds arrive.
    ASSERT_EQ(driver.put_image(s.dpy(), s.surface(1), image.image_id, 0, 0, 64, 48, 0, 0, 64, 48),
              VA_STATUS_SUCCESS);
    SurfaceView target = driver.surface(s.surface(1));
    EXPECT_EQ(std::memcmp(target.luma, source.luma, 64 * 48), 0);
    // Only the chroma rows the short image held are expected to arrive.
    EXPECT_EQ(std::memcmp(target.chroma, source.chroma, 64 * chroma_ok), 0);
    EXPECT_EQ(driver.destroy_image(s.dpy(), image.image_id), VA_STATUS_SUCCESS);
    // GoogleTest evaluates the streamed message only on failure, so front() is never called on an
    // empty list.
    EXPECT_TRUE(driver.misuse().empty()) << driver.misuse().front();
  }
}

// An image put into a surface while its buffer is still mapped is noted:
// the driver may not see what the CPU wrote through the mapping.
TEST(StandInVa, PuttingAMappedImageIsMisuse) {
  StandInVa driver;
  Session s(driver);
  VAImageFormat nv12 = StandInVa::nv12_format();
  VAImage image{};
  ASSERT_EQ(driver.create_image(s.dpy(), &nv12, 64, 48, &image), VA_STATUS_SUCCESS);
  void* mapped = nullptr;
  ASSERT_EQ(driver.map_buffer(s.dpy(), image.buf, &mapped), VA_STATUS_SUCCESS);
  // The put itself still succeeds; the only effect is one misuse entry.
  EXPECT_EQ(driver.put_image(s.dpy(), s.surface(0), image.image_id, 0, 0, 64, 48, 0, 0, 64, 48),
            VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.misuse().size(), 1u);
  EXPECT_NE(driver.misuse()[0].find("vaPutImage"), std::string::npos) << driver.misuse()[0];
  EXPECT_NE(driver.misuse()[0].find("still mapped"), std::string::npos) << driver.misuse()[0];
  EXPECT_EQ(driver.unmap_buffer(s.dpy(), image.buf), VA_STATUS_SUCCESS);
  EXPECT_EQ(driver.put_image(s.dpy(), s.surface(0), image.image_id, 0, 0, 64, 48, 0, 0, 64, 48),
            VA_STATUS_SUCCESS);
  EXPECT_EQ(driver.misuse().size(), 1u) << "a put after the unmap is in order";
  EXPECT_EQ(driver.destroy_image(s.dpy(), image.image_id), VA_STATUS_SUCCESS);
}

TEST(StandInVa, ImageRectanglesOutsideTheSurfaceAreRefused) {
  StandInVa driver;
  driver.set_image_layout({.width_shrink = 16});
  Session s(driver);
  VAImageFormat nv12 = StandInVa::nv12_format();
  VAImage image{};
  ASSERT_EQ(driver.create_image(s.dpy(), &nv12, 64, 48, &image), VA_STATUS_SUCCESS);
  // 64 - 16 = 48.
  EXPECT_EQ(image.width, 48) << "the layout narrows the image";
  EXPECT_EQ(driver.get_image(s.dpy(), s.surface(0), 0, 0, 64, 48, image.image_id),
            VA_STATUS_ERROR_INVALID_PARAMETER);
  // x 20 plus width 48 reaches 68, past the 64-wide surface. In the next call, x 16 plus 48 ends
  // exactly at 64.
  EXPECT_EQ(driver.get_image(s.dpy(), s.surface(0), 20, 0, 48, 48, image.image_id),
            VA_STATUS_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(driver.get_image(s.dpy(), s.surface(0), 16, 0, 48, 48, image.image_id),
            VA_STATUS_SUCCESS);
  // A 48x48 source into a 24x24 destination would need scaling, and the driver answers
  // UNIMPLEMENTED rather than a parameter error.
  EXPECT_EQ(driver.put_image(s.dpy(), s.surface(0), image.image_id, 0, 0, 48, 48, 0, 0, 24, 24),
            VA_STATUS_ERROR_UNIMPLEMENTED);
  EXPECT_EQ(driver.destroy_image(s.dpy(), image.image_id), VA_STATUS_SUCCESS);
}

// The encode hook sees the picture's buffers and the source picture, and
// what it writes comes back as the coded segment list.
TEST(StandInVa, EncodeHookFillsTheCodedBuffer) {
  StandInVa driver;
  Session s(driver, VAProfileH264ConstrainedBaseline, VAEntrypointEncSlice, 32, 32);
  // Surface 1 is painted because it becomes the source at vaBeginPicture below.
  paint(driver.surface(s.surface(1)), 9);
  int runs = 0;
  driver.set_encode_hook([&](EncodeRequest& request) {
    ++runs;
    EXPECT_EQ(request.source.width, 32u);
    EXPECT_EQ(request.source.luma[5], driver.surface(s.surface(1)).luma[5]);
    const auto params =
        request.picture.param<VAEncPictureParameterBufferH264>(VAEncPictureParameterBufferType);
    // The hook writes two segments: three bytes, then frame_num followed by 0x42.
    const uint8_t head[3] = {0, 0, 1};
    request.coded.write(head);
    request.coded.next_segment();
    const uint8_t tail[2] = {static_cast<uint8_t>(params.frame_num), 0x42};
    request.coded.write(tail);
    return VA_STATUS_SUCCESS;
  });
  auto coded = va::create_buffer(s.display, s.context(), VAEncCodedBufferType, 4096, 1, nullptr);
  // The decoy is created after `coded`, so it is the newest coded buffer of the context. Its
  // staying empty shows that the buffer named in coded_buf is the one used.
  auto decoy = va::create_buffer(s.display, s.context(), VAEncCodedBufferType, 4096, 1, nullptr);
  ASSERT_TRUE(coded && decoy);
  VAEncPictureParameterBufferH264 params{};
  params.coded_buf = coded->id();
  params.frame_num = 5;
  auto p = va::create_buffer(s.display, s.context(), VAEncPictureParameterBufferType,
                             sizeof(params), 1, &params);
  ASSERT_TRUE(p);
  VABufferID id = p->id();
  ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(1)), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.render_picture(s.dpy(), s.context(), &id, 1), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_SUCCESS);
  EXPECT_EQ(runs, 1);
  void* mapped = nullptr;
  ASSERT_EQ(driver.map_buffer(s.dpy(), coded->id(), &mapped), VA_STATUS_SUCCESS);
  const auto* segment = static_cast<const VACodedBufferSegment*>(mapped);
  ASSERT_EQ(segment->size, 3u);
  ASSERT_NE(segment->next, nullptr);
  const auto* second = static_cast<const VACodedBufferSegment*>(segment->next);
  ASSERT_EQ(second->size, 2u);
  // 5 is the frame_num set in params, passed through the hook.
  EXPECT_EQ(static_cast<const uint8_t*>(second->buf)[0], 5);
  EXPECT_EQ(second->next, nullptr);
  EXPECT_EQ(driver.unmap_buffer(s.dpy(), coded->id()), VA_STATUS_SUCCESS);
  void* other = nullptr;
  ASSERT_EQ(driver.map_buffer(s.dpy(), decoy->id(), &other), VA_STATUS_SUCCESS);
  EXPECT_EQ(static_cast<const VACodedBufferSegment*>(other)->size, 0u) << "not the named buffer";
  EXPECT_EQ(driver.unmap_buffer(s.dpy(), decoy->id()), VA_STATUS_SUCCESS);

  // A hook's failure is vaEndPicture's answer.
  driver.set_encode_hook([](EncodeRequest&) { return VA_STATUS_ERROR_ENCODING_ERROR; });
  // The same picture-parameter buffer is rendered again, so coded_buf still names `coded`.
  ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(0)), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.render_picture(s.dpy(), s.context(), &id, 1), VA_STATUS_SUCCESS);
  EXPECT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_ERROR_ENCODING_ERROR);
  // The failed picture is still recorded, with ended false.
  EXPECT_FALSE(driver.pictures().back().ended);
}

TEST(StandInVa, CodedSegmentListsCanBeMalformed) {
  StandInVa driver;
  Session s(driver, VAProfileHEVCMain, VAEntrypointEncSlice, 32, 32);
  driver.set_encode_hook([](EncodeRequest& request) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    request.coded.write(bytes);
    request.coded.next_segment();
    request.coded.write(bytes);
    // cycle links the last segment back to the first.
    request.coded.cycle = true;
    request.coded.claimed_sizes[0] = 100;  // backed: within the capacity
    // This size is far beyond the 512-byte buffer. The test only reads it back and never touches
    // those bytes.
    request.coded.claimed_sizes[1] = 0xFFFFFFF0u;
    return VA_STATUS_SUCCESS;
  });
  // No picture parameters: the newest coded buffer of the context is used.
  auto coded = va::create_buffer(s.display, s.context(), VAEncCodedBufferType, 512, 1, nullptr);
  ASSERT_TRUE(coded);
  // No buffer is rendered at all; the picture is begun and ended directly.
  ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(0)), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_SUCCESS);
  auto mapping = va::VaMapping::map(s.display, coded->id());
  ASSERT_TRUE(mapping);
  const auto* first = static_cast<const VACodedBufferSegment*>(mapping->data());
  EXPECT_EQ(first->size, 100u);
  // Bytes past the four written, up to the claimed 100, read as zero.
  EXPECT_EQ(static_cast<const uint8_t*>(first->buf)[99], 0);
  const auto* second = static_cast<const VACodedBufferSegment*>(first->next);
  EXPECT_EQ(second->size, 0xFFFFFFF0u);
  // The list has no null end, so a walk that follows next until null never stops.
  EXPECT_EQ(second->next, first);
}

TEST(StandInVa, EndPictureWithoutACodedBufferFails) {
  StandInVa driver;
  // No coded buffer exists for this context and no picture parameters name one, so the
  // newest-buffer fallback has nothing to pick.
  Session s(driver, VAProfileVP9Profile0, VAEntrypointEncSlice, 32, 32);
  ASSERT_EQ(driver.begin_picture(s.dpy(), s.context(), s.surface(0)), VA_STATUS_SUCCESS);
  EXPECT_EQ(driver.end_picture(s.dpy(), s.context()), VA_STATUS_ERROR_INVALID_BUFFER);
}

// Exported descriptors hold the surface's planes as reported; importing
// them into a new surface gives the same picture.
TEST(StandInVa, ExportAndImportCarryThePicture) {
  // The check wraps the whole block, so nothing_left runs after the driver and Session are gone.
  LeakCheck leaks;
  {
    StandInVa driver;
    Session s(driver, VAProfileH264Main, VAEntrypointVLD, 32, 16);
    paint(driver.surface(s.surface(0)), 1);
    for (uint32_t objects : {1u, 2u}) {
      SCOPED_TRACE(objects);
      driver.set_export_shape({.objects = objects, .modifier = 7});
      VADRMPRIMESurfaceDescriptor out{};
      // READ_ONLY together with COMPOSED_LAYERS gives one layer holding both NV12 planes, as
      // checked below.
      ASSERT_EQ(driver.export_surface_handle(
                    s.dpy(), s.surface(0), VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2,
                    VA_EXPORT_SURFACE_READ_ONLY | VA_EXPORT_SURFACE_COMPOSED_LAYERS, &out),
                VA_STATUS_SUCCESS);
      EXPECT_EQ(out.fourcc, static_cast<uint32_t>(VA_FOURCC_NV12));
      EXPECT_EQ(out.num_objects, objects);
      EXPECT_EQ(out.num_layers, 1u);
      EXPECT_EQ(out.layers[0].num_planes, 2u);
      // 7 is the modifier given in set_export_shape above.
      EXPECT_EQ(out.objects[0].drm_format_modifier, 7u);
      // With one object both planes use object 0, and with two the chroma plane uses object 1;
      // objects - 1 covers both cases.
      EXPECT_EQ(out.layers[0].object_index[1], objects - 1);
      EXPECT_EQ(driver.exports().back().fds.size(), objects);
      std::vector<VASurfaceAttrib> attributes(2);
      attributes[0].type = VASurfaceAttribMemoryType;
      attributes[0].value.value.i = VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2;
      attributes[1].type = VASurfaceAttribExternalBufferDescriptor;
      attributes[1].value.type = VAGenericValueTypePointer;
      attributes[1].value.value.p = &out;
      // The descriptor from the export is passed back through the external-buffer attribute to
      // import into a new surface.
      auto imported = va::create_surface(s.display, VA_RT_FORMAT_YUV420, 32, 16, attributes);
      ASSERT_TRUE(imported);
      EXPECT_TRUE(driver.import_of(imported->id()).has_value());
      const SurfaceView a = driver.surface(s.surface(0));
      const SurfaceView b = driver.surface(imported->id());
      EXPECT_TRUE(std::equal(a.bytes.begin(), a.bytes.end(), b.bytes.begin()));
      // The test closes this export's descriptors itself on each pass, before the import below
      // that must fail.
      for (int fd : driver.exports().back().fds) ::close(fd);
      // Closed descriptors cannot be imported.
      auto refused = va::create_surface(s.display, VA_RT_FORMAT_YUV420, 32, 16, attributes);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), VA_STATUS_ERROR_INVALID_PARAMETER);
    }
    driver.set_export_shape(
        {.objects = 5,
         .layers = 2,
         .planes = 3,
         .fds = {ExportFd::DevNull, ExportFd::Invalid, ExportFd::Memfd, ExportFd::DevNull}});
    VADRMPRIMESurfaceDescriptor odd{};
    ASSERT_EQ(driver.export_surface_handle(s.dpy(), s.surface(0),
                                           VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME_2, 9, &odd),
              VA_STATUS_SUCCESS);
    EXPECT_EQ(odd.num_objects, 5u);
    EXPECT_EQ(odd.num_layers, 2u);
    // Slot 1 is ExportFd::Invalid, so that object gets -1.
    EXPECT_EQ(odd.objects[1].fd, -1);
    // Of the four slots, the Invalid one yields -1, which leaves three open descriptors.
    EXPECT_EQ(driver.exports().back().fds.size(), 3u) << "only the four slots hold descriptors";
    for (int fd : driver.exports().back().fds) ::close(fd);
    VADRMPRIMESurfaceDescriptor unused{};
    // Only DRM_PRIME_2 is exported; the older PRIME memory type is refused.
    EXPECT_EQ(driver.export_surface_handle(s.dpy(), s.surface(0),
                                           VA_SURFACE_ATTRIB_MEM_TYPE_DRM_PRIME, 9, &unused),
              VA_STATUS_ERROR_UNSUPPORTED_MEMORY_TYPE);
  }
  EXPECT_TRUE(leaks.nothing_left());
}

TEST(StandInVa, FailurePlanHitsChosenOccurrences) {
  StandInVa driver;
  driver.fail(VaCall::SyncSurface, 2, VA_STATUS_ERROR_TIMEDOUT);
  // fail hits only the 2nd call, while fail_from hits the 4th call and every later one. Over five
  // calls the answers are success, TIMEDOUT, success, HW_BUSY, HW_BUSY.
  driver.fail_from(VaCall::SyncSurface, 4, VA_STATUS_ERROR_HW_BUSY);
  Session s(driver);
  std::vector<VAStatus> answers;
  for (int i = 0; i < 5; ++i) answers.push_back(driver.sync_surface(s.dpy(), s.surface(0)));
  EXPECT_EQ(answers,
            (std::vector<VAStatus>{VA_STATUS_SUCCESS, VA_STATUS_ERROR_TIMEDOUT, VA_STATUS_SUCCESS,
                                   VA_STATUS_ERROR_HW_BUSY, VA_STATUS_ERROR_HW_BUSY}));
  // Failed calls are counted too.
  EXPECT_EQ(driver.calls(VaCall::SyncSurface), 5);
  // Clearing removes both plans, so the sixth call succeeds.
  driver.clear_failures();
  EXPECT_EQ(driver.sync_surface(s.dpy(), s.surface(0)), VA_STATUS_SUCCESS);
  // A planned creation makes nothing.
  driver.fail_next(VaCall::CreateSurfaces, VA_STATUS_ERROR_ALLOCATION_FAILED);
  EXPECT_FALSE(va::create_nv12_surface(s.display, 16, 16, va::SurfaceUse::Decode));
  // Still only the Session's two surfaces.
  EXPECT_EQ(driver.live().surfaces, 2);
}

// A wrong release order is visible: surfaces destroyed under a live
// context, objects left at vaTerminate, calls after it.
TEST(StandInVa, ReportsMisuse) {
  StandInVa driver;
  Session s(driver);
  VASurfaceID surface = s.surface(0);
  // The destroy succeeds even while the context still uses the surface; the only effect is a
  // misuse entry.
  EXPECT_EQ(driver.destroy_surfaces(s.dpy(), &surface, 1), VA_STATUS_SUCCESS);
  ASSERT_EQ(driver.misuse().size(), 1u);
  EXPECT_NE(driver.misuse()[0].find("render target of live context"), std::string::npos);
  VADisplay dpy = s.dpy();
  // vaTerminate succeeds with the context and other objects still alive, and adds a misuse entry.
  EXPECT_EQ(driver.terminate(dpy), VA_STATUS_SUCCESS);
  EXPECT_NE(driver.misuse().back().find("live objects"), std::string::npos);
  VAContextID context = s.context();
  // Once the display is terminated, calls on it answer INVALID_DISPLAY.
  EXPECT_EQ(driver.destroy_context(dpy, context), VA_STATUS_ERROR_INVALID_DISPLAY);
  EXPECT_EQ(driver.live().contexts, 1) << "objects left at vaTerminate stay counted";
  // The owners would now destroy on a terminated display; let them go
  // without touching the driver again.
  driver.fail_from(VaCall::DestroySurfaces, 1);
  driver.fail_from(VaCall::DestroyContext, 1);
  driver.fail_from(VaCall::DestroyConfig, 1);
  driver.fail_from(VaCall::Terminate, 1);
}

}  // namespace
}  // namespace vantorel::test
