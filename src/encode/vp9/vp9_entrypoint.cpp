/*
 * Checks the listed entry points in a fixed order of preference, so EncSlice wins over EncPicture
 * and EncPicture over EncSliceLP.
 */
#include "encode/vp9/vp9_entrypoint.h"

#include <algorithm>

namespace vantorel {

std::expected<VAEntrypoint, EncoderError> vp9_choose_entrypoint(
    std::span<const VAEntrypoint> listed) {
  for (VAEntrypoint wanted :
       {VAEntrypointEncSlice, VAEntrypointEncPicture, VAEntrypointEncSliceLP}) {
    if (std::ranges::find(listed, wanted) != listed.end()) return wanted;
  }
  return std::unexpected(EncoderError::Unsupported);
}

}  // namespace vantorel
