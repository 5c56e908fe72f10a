// The pipeline group's status codes as the shared call frame uses them, and
// the tables that turn the error kinds of the components behind the group's
// exports into status codes. Every lookup runs inside an export's fault
// trap: a kind outside its table is a fault (status 12), never a read past
// the table.
#pragma once

#include <cstdint>

#include "capi/guarded_call.h"
#include "capi/status_table.h"
#include "container/mp4/mp4_muxer.h"
#include "decode/video_decode_error.h"
#include "device/device_error.h"
#include "encode/encode_session_error.h"
#include "encode/encoder_error.h"
#include "opus/audio_codec_error.h"
#include "vantorel/pipeline.h"

namespace vantorel::capi {

inline constexpr StatusCodes kPipelineCodes{
    .ok = VANTOREL_PIPELINE_OK,
    .invalid_argument = VANTOREL_PIPELINE_INVALID_ARGUMENT,
    .poisoned = VANTOREL_PIPELINE_POISONED,
    .fault = VANTOREL_PIPELINE_FAULT,
};

// Video and audio encoders.
inline constexpr StatusTable<EncoderError, 5> kEncoderStatus{
    VANTOREL_PIPELINE_OK,
    {VANTOREL_PIPELINE_UNSUPPORTED, VANTOREL_PIPELINE_NOT_AVAILABLE,
     VANTOREL_PIPELINE_INVALID_INPUT, VANTOREL_PIPELINE_ENCODER_FAILURE,
     VANTOREL_PIPELINE_ENCODER_CLOSED}};

// VA-API video decoders.
inline constexpr StatusTable<VideoDecodeError, 5> kDecoderStatus{
    VANTOREL_PIPELINE_OK,
    {VANTOREL_PIPELINE_UNSUPPORTED, VANTOREL_PIPELINE_NOT_AVAILABLE,
     VANTOREL_PIPELINE_INVALID_INPUT, VANTOREL_PIPELINE_DECODER_FAILURE,
     VANTOREL_PIPELINE_DECODER_CLOSED}};

// The Opus decoder.
inline constexpr StatusTable<AudioCodecError, 6> kAudioDecoderStatus{
    VANTOREL_PIPELINE_OK,
    {VANTOREL_PIPELINE_DECODER_FAILURE, VANTOREL_PIPELINE_INVALID_INPUT,
     VANTOREL_PIPELINE_INVALID_INPUT, VANTOREL_PIPELINE_INVALID_INPUT,
     VANTOREL_PIPELINE_INVALID_INPUT, VANTOREL_PIPELINE_DECODER_CLOSED}};

// A capture handle of the device group feeding an encode session, indexed
// by the capture source's error kind: the device group's own
// status codes never reach a pipeline caller.
inline constexpr StatusTable<DeviceError, 8> kCaptureStatus{
    VANTOREL_PIPELINE_OK,
    {VANTOREL_PIPELINE_UNSUPPORTED, VANTOREL_PIPELINE_NOT_AVAILABLE,
     VANTOREL_PIPELINE_INVALID_INPUT, VANTOREL_PIPELINE_ENCODER_FAILURE,
     VANTOREL_PIPELINE_ENCODER_CLOSED, VANTOREL_PIPELINE_ENCODER_FAILURE,
     VANTOREL_PIPELINE_ENCODER_FAILURE, VANTOREL_PIPELINE_OTHER_ERROR}};

// The MP4 muxer inside an encode session: the first three kinds as muxer
// errors 0 to 2 (8 + kind); a codec without a sample entry as unsupported;
// an invalid track description as invalid configuration.
uint32_t muxer_status(Mp4MuxError error);

// Encoder errors through the encoder table, muxer errors through
// muxer_status, every other tag 11.
uint32_t encode_session_status(EncodeSessionError error);

}  // namespace vantorel::capi
