/*
 * Turns muxer errors, and encode session errors that carry a tag and a raw kind, into pipeline
 * status codes; encoder kinds go through the shared encoder table.
 */
#include "capi/pipeline/pipeline_status.h"

#include <utility>

namespace vantorel::capi {

uint32_t muxer_status(Mp4MuxError error) {
  switch (error) {
    case Mp4MuxError::DuplicateTrack:
      return VANTOREL_PIPELINE_MUXER_ERROR_0;
    case Mp4MuxError::UnknownTrack:
      return VANTOREL_PIPELINE_MUXER_ERROR_1;
    case Mp4MuxError::SampleTooLarge:
      return VANTOREL_PIPELINE_MUXER_ERROR_2;
    case Mp4MuxError::UnsupportedCodec:
      return VANTOREL_PIPELINE_UNSUPPORTED;
    case Mp4MuxError::InvalidTrack:
      return VANTOREL_PIPELINE_INVALID_INPUT;
  }
  // A value outside the listed kinds raises a fault, which the calling export's trap answers with
  // the fault status.
  raise_fault("muxer error kind outside its status table");
}

uint32_t encode_session_status(EncodeSessionError error) {
  switch (error.tag) {
    case EncodeSessionError::kEncoderTag:
      return kEncoderStatus(static_cast<EncoderError>(error.kind));
    case EncodeSessionError::kMuxerTag:
      return muxer_status(static_cast<Mp4MuxError>(error.kind));
    default:
      // Any tag other than encoder or muxer answers the generic error code.
      return VANTOREL_PIPELINE_OTHER_ERROR;
  }
}

}  // namespace vantorel::capi
