// The VA-API encoder object on the stand-in driver, below the C interface:
// the input mode the fallback picks, flush, and DMA-BUF pictures imported
// without a copy in the import mode.
#include "encode/vaapi_encoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include "support/ffmpeg.h"
#include "support/h264_stand_in_encoder.h"
#include "support/leak_check.h"
#include "support/raw_video.h"
#include "support/stand_in_va.h"

namespace vantorel {
namespace {

using test::Bytes;

// Builds an H.264 configuration with a 1/30 time base. Setting device names an encoder device,
// which makes open_with_fallback try the import input mode before the upload mode.
VideoEncoderConfig h264_config(uint32_t w, uint32_t h, uint32_t gop, bool device) {
  VideoEncoderConfig config;
  if (device) config.device = EncoderDevice{.kind = 5};
  config.time_base_num = 1;
  config.time_base_den = 30;
  config.width = w;
  config.height = h;
  config.gop_length = gop;
  config.codec = 0;
  return config;
}

// Reaches into the VaapiEncoder's codec variant. dynamic_cast throws std::bad_cast for another
// encoder type, and std::get throws std::bad_variant_access if the variant holds no H264Encoder.
EncoderInputMode mode_of(VideoEncoder& encoder) {
  auto& vaapi = dynamic_cast<VaapiEncoder&>(encoder);
  return std::get<H264Encoder>(vaapi.codec()).input_mode();
}

// A CPU picture with duration 1, which later checks expect each packet to carry back.
VideoFrame cpu_frame(const Bytes& bytes, uint32_t w, uint32_t h, int64_t pts) {
  VideoFrame frame;
  frame.pts = pts;
  frame.duration = 1;
  frame.width = w;
  frame.height = h;
  frame.data = SharedBytes::copy_of(bytes);
  return frame;
}

TEST(VaapiEncoder, TheFallbackPicksTheInputMode) {
  test::StandInVa va;
  auto plain = VaapiEncoder::open_with_fallback(h264_config(64, 48, 3, false), va.platform());
  ASSERT_TRUE(plain);
  EXPECT_EQ(mode_of(**plain), EncoderInputMode::Upload);
  auto with_device = VaapiEncoder::open_with_fallback(h264_config(64, 48, 3, true), va.platform());
  ASSERT_TRUE(with_device);
  EXPECT_EQ(mode_of(**with_device), EncoderInputMode::Import);

  // The import attempt fails; the upload attempt's answer is the one given.
  test::StandInVa failing;
  // Only the first vaCreateContext fails, and that call belongs to the import attempt. The upload
  // attempt's own call succeeds, so the fallback answers with an upload-mode encoder.
  failing.fail(test::VaCall::CreateContext, 1);
  auto second = VaapiEncoder::open_with_fallback(h264_config(64, 48, 3, true), failing.platform());
  ASSERT_TRUE(second);
  EXPECT_EQ(mode_of(**second), EncoderInputMode::Upload);
  (*second)->release();
}

// With a GOP of 1 the single picture is a key picture. Its pts of 7 comes back as both pts and
// dts, and the packet can still be polled after flush refuses further pushes.
TEST(VaapiEncoder, FlushEndsPushingAndKeepsQueuedPackets) {
  test::StandInVa va;
  test::use_h264_pcm_encoder(va);
  auto encoder = VaapiEncoder::open_with_fallback(h264_config(64, 48, 1, false), va.platform());
  ASSERT_TRUE(encoder);
  VideoEncoder& e = **encoder;
  const Bytes picture = test::moving_nv12(64, 48, 0);
  ASSERT_TRUE(e.push_frame(cpu_frame(picture, 64, 48, 7)));
  ASSERT_TRUE(e.flush());
  EXPECT_EQ(e.push_frame(cpu_frame(picture, 64, 48, 8)).error(), EncoderError::Closed);
  auto packet = e.poll_packet();
  ASSERT_TRUE(packet);
  EXPECT_EQ(packet->pts, 7);
  EXPECT_EQ(packet->dts, 7);
  EXPECT_EQ(packet->duration, 1);
  EXPECT_TRUE(packet->keyframe);
  EXPECT_FALSE(e.poll_packet());
  EXPECT_EQ(e.set_bitrate(1000).error(), EncoderError::Unsupported);
  EXPECT_EQ(e.stream_info().codec, Codec::H264);
  EXPECT_EQ(e.stream_info().width, 64u);
  EXPECT_EQ(e.stream_info().time_base, (TimeBase{1, 30}));
  EXPECT_TRUE(e.stream_info().codec_private.empty());
  e.release();
  EXPECT_TRUE(va.nothing_live());
}

// An NV12 picture in a memfd, as a decoder would lend it.
struct DmaBufPicture {
  int fd = -1;
  // Fills an anonymous memory file with the whole NV12 picture. The descriptor is owned here and
  // closed by the destructor.
  explicit DmaBufPicture(const Bytes& nv12) {
    fd = ::memfd_create("picture", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, nv12.data(), nv12.size()), static_cast<ssize_t>(nv12.size()));
  }
  ~DmaBufPicture() { ::close(fd); }

  VideoFrame frame(uint32_t w, uint32_t h, int64_t pts) const {
    auto d = std::make_unique<DmaBufDescriptor>();
    // The descriptor is stored plus one, so 0 means no descriptor; descriptor 3 is stored as 4.
    d->fd_plus_one = static_cast<uint64_t>(fd) + 1;
    d->fourcc = VA_FOURCC_NV12;
    d->width = w;
    d->height = h;
    d->plane_count = 2;
    d->planes[0] = {0, w, 0};
    // The chroma plane starts right after the luma rows, at offset w*h (3072 for 64x48), with
    // pitch w, as in a packed NV12 buffer.
    d->planes[1] = {w * h, w, 0};
    VideoFrame frame;
    frame.pts = pts;
    frame.duration = 1;
    frame.width = w;
    frame.height = h;
    frame.data = std::move(d);
    return frame;
  }
};

TEST(VaapiEncoder, ImportModeEncodesDmaBufPicturesWithoutAnUpload) {
  if (!test::ffmpeg_available()) GTEST_SKIP() << "ffmpeg not installed";
  test::LeakCheck leaks;
  test::StandInVa va;
  test::use_h264_pcm_encoder(va);
  auto encoder = VaapiEncoder::open_with_fallback(h264_config(64, 48, 3, true), va.platform());
  ASSERT_TRUE(encoder);
  VideoEncoder& e = **encoder;
  std::vector<Bytes> pictures;
  Bytes stream;
  for (int i = 0; i < 3; ++i) {
    pictures.push_back(test::moving_nv12(64, 48, i));
    // Declared inside the loop, so its memfd is closed at the end of each iteration. Any
    // descriptor the encoder keeps must be its own duplicate, which LeakCheck checks at the end.
    DmaBufPicture picture(pictures.back());
    const int images_before = va.calls(test::VaCall::CreateImage);
    ASSERT_TRUE(e.push_frame(picture.frame(64, 48, i))) << "picture " << i;
    EXPECT_EQ(va.calls(test::VaCall::CreateImage), images_before) << "no upload";
    // import_of for the last picture's target surface comes back empty, so the imported surface
    // was released once its picture was coded.
    auto import = va.import_of(va.pictures().back().target);
    EXPECT_FALSE(import) << "the imported surface is gone after the picture";
    auto packet = e.poll_packet();
    ASSERT_TRUE(packet);
    EXPECT_TRUE(packet->keyframe) << "the import mode makes key pictures only";
    stream.insert(stream.end(), packet->payload.span().begin(), packet->payload.span().end());
  }
  // CPU pictures are uploaded in this mode too.
  pictures.push_back(test::moving_nv12(64, 48, 3));
  // Its packet is appended too, so the decoded stream holds four pictures: three imported and one
  // uploaded.
  ASSERT_TRUE(e.push_frame(cpu_frame(pictures.back(), 64, 48, 3)));
  auto packet = e.poll_packet();
  ASSERT_TRUE(packet);
  stream.insert(stream.end(), packet->payload.span().begin(), packet->payload.span().end());
  e.release();
  EXPECT_TRUE(va.nothing_live());

  test::TempDir dir;
  ASSERT_TRUE(test::write_file(dir.file("import.h264"), stream));
  const std::vector<std::string> raw{"-f", "h264"};
  // ffmpeg decodes the raw H.264 stream back to NV12, and each decoded picture must equal its
  // source byte for byte. This relies on the use_h264_pcm_encoder hook installed above.
  auto decoded = test::ffmpeg_decode_nv12(dir.file("import.h264"), 64, 48, raw);
  ASSERT_TRUE(decoded) << decoded.error();
  ASSERT_EQ(decoded->size(), pictures.size());
  for (std::size_t i = 0; i < pictures.size(); ++i)
    EXPECT_TRUE((*decoded)[i] == pictures[i]) << "picture " << i;
  EXPECT_TRUE(leaks.nothing_left()) << "the duplicated descriptors are closed";
}

TEST(VaapiEncoder, RefusedPictures) {
  test::StandInVa va;
  test::use_h264_pcm_encoder(va);
  // Two encoders share one driver. The one opened with a device takes the import mode and the
  // other the upload mode, as TheFallbackPicksTheInputMode shows.
  auto import = VaapiEncoder::open_with_fallback(h264_config(64, 48, 1, true), va.platform());
  auto upload = VaapiEncoder::open_with_fallback(h264_config(64, 48, 1, false), va.platform());
  ASSERT_TRUE(import && upload);
  DmaBufPicture picture(test::moving_nv12(64, 48, 0));

  struct Case {
    std::string name;
    std::function<void(DmaBufDescriptor&)> spoil;
  };
  const Case cases[] = {
      {"not NV12", [](DmaBufDescriptor& d) { d.fourcc = VA_FOURCC_I420; }},
      {"three planes", [](DmaBufDescriptor& d) { d.plane_count = 3; }},
      {"no planes", [](DmaBufDescriptor& d) { d.plane_count = 0; }},
      {"no descriptor", [](DmaBufDescriptor& d) { d.fd_plus_one = 0; }},
      {"descriptor beyond int", [](DmaBufDescriptor& d) { d.fd_plus_one = uint64_t{1} << 40; }},
      {"second descriptor beyond int",
       [](DmaBufDescriptor& d) { d.second_fd_plus_one = uint64_t{1} << 40; }},
      {"plane in a missing object", [](DmaBufDescriptor& d) { d.planes[1].object_index = 1; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VideoFrame frame = picture.frame(64, 48, 0);
    // Each case spoils one field of a fresh descriptor held inside the frame's variant, so the
    // cases do not affect one another.
    c.spoil(*std::get<std::unique_ptr<DmaBufDescriptor>>(frame.data));
    EXPECT_EQ((*import)->push_frame(frame).error(), EncoderError::InvalidInput);
  }
  // A descriptor that is a number but not open: the duplication fails.
  {
    VideoFrame frame = picture.frame(64, 48, 0);
    // An fd_plus_one of 100000 passes the shape checks but names descriptor 99999, which is not
    // open. The duplication fails, so the answer is a back-end failure rather than invalid input.
    std::get<std::unique_ptr<DmaBufDescriptor>>(frame.data)->fd_plus_one = 100000;
    EXPECT_EQ((*import)->push_frame(frame).error(), EncoderError::BackendFailure);
  }
  EXPECT_EQ((*upload)->push_frame(picture.frame(64, 48, 0)).error(), EncoderError::InvalidInput)
      << "the upload mode takes no DMA-BUF pictures";
  VideoFrame handle;
  handle.width = 64;
  handle.height = 48;
  // An external handle is refused as invalid input in both modes.
  handle.data = ExternalHandle{.kind = 1, .handle = 5};
  EXPECT_EQ((*upload)->push_frame(handle).error(), EncoderError::InvalidInput);
  EXPECT_EQ((*import)->push_frame(handle).error(), EncoderError::InvalidInput);
  (*import)->release();
  (*upload)->release();
  // Once both encoders are released no driver object remains, including any from the refused
  // pushes.
  EXPECT_TRUE(va.nothing_live());
}

}  // namespace
}  // namespace vantorel
