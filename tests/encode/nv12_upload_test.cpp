// How a CPU picture reaches an encoder's surface, as the stand-in driver
// logs it: the image is filled through a mapping that is closed before the
// image is put into the surface, for every codec that uploads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixed_payload_encoder.h"
#include "support/h264_stand_in_encoder.h"
#include "support/stand_in_encoder.h"
#include "support/stand_in_va.h"

namespace vantorel::test {
namespace {

constexpr uint32_t kWidth = 64;
constexpr uint32_t kHeight = 48;

bool is_image_call(VaCall call) {
  switch (call) {
    case VaCall::CreateImage:
    case VaCall::GetImage:
    case VaCall::MapBuffer:
    case VaCall::UnmapBuffer:
    case VaCall::PutImage:
    case VaCall::DestroyImage:
      return true;
    default:
      return false;
  }
}

// The image calls of each upload: from its vaCreateImage to the
// vaBeginPicture of its picture.
std::vector<std::vector<CallRecord>> uploads_per_picture(const StandInVa& va) {
  std::vector<std::vector<CallRecord>> uploads;
  bool uploading = false;
  for (const CallRecord& record : va.call_log()) {
    if (record.call == VaCall::CreateImage) {
      uploads.emplace_back();
      uploading = true;
    } else if (record.call == VaCall::BeginPicture) {
      uploading = false;
    }
    if (uploading && is_image_call(record.call)) uploads.back().push_back(record);
  }
  return uploads;
}

TEST(Nv12Upload, UnmapsTheImageBeforePuttingIt) {
  const struct {
    const char* name;
    uint32_t codec;
    void (*use_encoder)(StandInVa&);
  } codecs[] = {
      {"h264", 0, use_h264_pcm_encoder},
      {"hevc", 1, use_fixed_payload_encoder},
      {"vp9", 3, use_fixed_payload_encoder},
  };
  const std::vector<std::string> expected = {"vaCreateImage", "vaGetImage", "vaMapBuffer",
                                             "vaUnmapBuffer", "vaPutImage", "vaDestroyImage"};
  for (const auto& c : codecs) {
    SCOPED_TRACE(c.name);
    StandInVa va;
    c.use_encoder(va);
    auto encoder = open_encoder(va, encoder_config(c.codec, kWidth, kHeight, 4));
    ASSERT_TRUE(encoder);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE((*encoder)->push_frame(nv12_frame(kWidth, kHeight, i)));
    }
    const auto uploads = uploads_per_picture(va);
    ASSERT_EQ(uploads.size(), 3u);
    for (const std::vector<CallRecord>& upload : uploads) {
      std::vector<std::string> calls;
      for (const CallRecord& record : upload) {
        calls.push_back(va_call_name(record.call));
        EXPECT_EQ(record.status, VA_STATUS_SUCCESS) << va_call_name(record.call);
      }
      ASSERT_EQ(calls, expected);
      // One image throughout, and the buffer unmapped is the one mapped.
      for (std::size_t i : {1u, 4u, 5u}) EXPECT_EQ(upload[i].id, upload[0].id);
      EXPECT_EQ(upload[3].id, upload[2].id);
    }
    EXPECT_TRUE(va.misuse().empty()) << va.misuse().front();
    (*encoder)->release();
    encoder->reset();
    EXPECT_TRUE(va.nothing_live());
  }
}

}  // namespace
}  // namespace vantorel::test
