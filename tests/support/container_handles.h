// Owning pointers for the container C handles, closed through their exports.
#pragma once

#include "support/c_handle.h"
#include "vantorel/container.h"

namespace vantorel::test {

using AdtsDemuxerPtr = CHandlePtr<vantorel_adts_demuxer, vantorel_adts_demuxer_close>;
using AdtsMuxerPtr = CHandlePtr<vantorel_adts_muxer, vantorel_adts_muxer_close>;
using TsDemuxerPtr = CHandlePtr<vantorel_ts_demuxer, vantorel_ts_demuxer_close>;
using TsMuxerPtr = CHandlePtr<vantorel_ts_muxer, vantorel_ts_muxer_close>;
using WavMuxerPtr = CHandlePtr<vantorel_wav_muxer, vantorel_wav_muxer_close>;
using DemuxerPtr = CHandlePtr<vantorel_demuxer, vantorel_demuxer_close>;
using MuxerPtr = CHandlePtr<vantorel_muxer, vantorel_muxer_close>;

}  // namespace vantorel::test
