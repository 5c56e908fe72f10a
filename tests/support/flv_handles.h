// Owning pointers for the FLV C handles, closed through their exports.
#pragma once

#include <memory>

#include "vantorel/container.h"

namespace vantorel::test {

struct FlvDemuxerClose {
  void operator()(vantorel_flv_demuxer* demuxer) const { vantorel_flv_demuxer_close(demuxer); }
};
struct FlvMuxerClose {
  void operator()(vantorel_flv_muxer* muxer) const { vantorel_flv_muxer_close(muxer); }
};
using FlvDemuxerPtr = std::unique_ptr<vantorel_flv_demuxer, FlvDemuxerClose>;
using FlvMuxerPtr = std::unique_ptr<vantorel_flv_muxer, FlvMuxerClose>;

}  // namespace vantorel::test
