/*
 * Checks that vp9_choose_entrypoint picks by a fixed preference, whatever the list order, and
 * returns Unsupported when no encode entrypoint is listed.
 */
#include "encode/vp9/vp9_entrypoint.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantorel {
namespace {

TEST(Vp9Entrypoint, PrefersSliceThenPictureThenLowPower) {
  struct Case {
    std::vector<VAEntrypoint> listed;
    std::expected<VAEntrypoint, EncoderError> chosen;
  };
  // The first case lists all three encode entrypoints out of preference order, so list position
  // cannot decide; decode-only and empty lists both fail.
  const std::vector<Case> cases{
      {{VAEntrypointVLD, VAEntrypointEncSliceLP, VAEntrypointEncPicture, VAEntrypointEncSlice},
       VAEntrypointEncSlice},
      {{VAEntrypointEncSliceLP, VAEntrypointEncPicture}, VAEntrypointEncPicture},
      {{VAEntrypointVLD, VAEntrypointEncSliceLP}, VAEntrypointEncSliceLP},
      {{VAEntrypointVLD}, std::unexpected(EncoderError::Unsupported)},
      {{}, std::unexpected(EncoderError::Unsupported)},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(vp9_choose_entrypoint(cases[i].listed), cases[i].chosen) << "case " << i;
  }
}

}  // namespace
}  // namespace vantorel
