// Owning pointers for the MP3 C handles, closed through their exports.
#pragma once

#include "support/c_handle.h"
#include "vantorel/container.h"

namespace vantorel::test {

using Mp3DemuxerPtr = CHandlePtr<vantorel_mp3_demuxer, vantorel_mp3_demuxer_close>;
using Mp3MuxerPtr = CHandlePtr<vantorel_mp3_muxer, vantorel_mp3_muxer_close>;

}  // namespace vantorel::test
