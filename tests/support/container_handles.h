// Owning pointers for the container C handles, closed through their exports.
#pragma once

#include <memory>

#include "vantorel/container.h"

namespace vantorel::test {

struct AdtsDemuxerClose {
  void operator()(vantorel_adts_demuxer* demuxer) const { vantorel_adts_demuxer_close(demuxer); }
};
struct AdtsMuxerClose {
  void operator()(vantorel_adts_muxer* muxer) const { vantorel_adts_muxer_close(muxer); }
};
using AdtsDemuxerPtr = std::unique_ptr<vantorel_adts_demuxer, AdtsDemuxerClose>;
using AdtsMuxerPtr = std::unique_ptr<vantorel_adts_muxer, AdtsMuxerClose>;

struct DemuxerClose {
  void operator()(vantorel_demuxer* demuxer) const { vantorel_demuxer_close(demuxer); }
};
using DemuxerPtr = std::unique_ptr<vantorel_demuxer, DemuxerClose>;

struct MuxerClose {
  void operator()(vantorel_muxer* muxer) const { vantorel_muxer_close(muxer); }
};
using MuxerPtr = std::unique_ptr<vantorel_muxer, MuxerClose>;

}  // namespace vantorel::test
