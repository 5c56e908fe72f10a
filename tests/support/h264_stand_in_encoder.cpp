#include "support/h264_stand_in_encoder.h"

#include <memory>
#include <vector>

#include "support/h264_pcm_writer.h"

namespace vantorel::test {

EncodeHook h264_pcm_encode_hook() {
  struct State {
    H264PcmWriter writer;
    std::vector<uint8_t> out;
    std::vector<VAEncSliceParameterBufferH264> slices;
  };
  // Shared and made once, so one writer serves every picture of the session and the vectors keep
  // their capacity from call to call.
  auto state = std::make_shared<State>();
  return [state](EncodeRequest& request) -> VAStatus {
    const RecordedPicture& picture = request.picture;
    const RecordedBuffer* sequence_buffer = picture.find(VAEncSequenceParameterBufferType);
    const RecordedBuffer* picture_buffer = picture.find(VAEncPictureParameterBufferType);
    // A picture ended without parameters (after a failed vaRenderPicture,
    // say) is refused as a driver refuses it.
    if (picture_buffer == nullptr) return VA_STATUS_ERROR_INVALID_PARAMETER;
    // Stays empty when this picture recorded no sequence buffer, and the writer then gets a null
    // pointer for it.
    std::optional<VAEncSequenceParameterBufferH264> sequence;
    if (sequence_buffer != nullptr)
      sequence = sequence_buffer->as<VAEncSequenceParameterBufferH264>();
    const auto params = picture_buffer->as<VAEncPictureParameterBufferH264>();
    // Cleared first because the vector is reused, so only this picture's slice parameters reach
    // the writer.
    state->slices.clear();
    for (std::size_t i = 0; i < picture.count(VAEncSliceParameterBufferType); ++i)
      state->slices.push_back(
          picture.param<VAEncSliceParameterBufferH264>(VAEncSliceParameterBufferType, i));

    const SurfaceView& source = request.source;
    const Nv12Planes planes{source.luma,  source.width, source.chroma,
                            source.width, source.width, source.height};
    state->out.clear();
    auto wrote = state->writer.write(sequence ? &*sequence : nullptr, params, state->slices, planes,
                                     state->out);
    if (!wrote) {
      // ADD_FAILURE records a non-fatal failure, so the test goes on and also sees the error
      // status returned below.
      ADD_FAILURE() << "the stand-in H.264 encoder cannot write the picture: " << wrote.error();
      return VA_STATUS_ERROR_OPERATION_FAILED;
    }
    request.coded.write(state->out);
    return VA_STATUS_SUCCESS;
  };
}

}  // namespace vantorel::test
