// Owning pointers for the FLV C handles, closed through their exports.
#pragma once

#include "support/c_handle.h"
#include "vantorel/container.h"

namespace vantorel::test {

using FlvDemuxerPtr = CHandlePtr<vantorel_flv_demuxer, vantorel_flv_demuxer_close>;
using FlvMuxerPtr = CHandlePtr<vantorel_flv_muxer, vantorel_flv_muxer_close>;

}  // namespace vantorel::test
