// Owning pointers for the MP3 C handles, closed through their exports.
#pragma once

#include <memory>

#include "vantorel/container.h"

namespace vantorel::test {

struct Mp3DemuxerClose {
  void operator()(vantorel_mp3_demuxer* demuxer) const { vantorel_mp3_demuxer_close(demuxer); }
};
struct Mp3MuxerClose {
  void operator()(vantorel_mp3_muxer* muxer) const { vantorel_mp3_muxer_close(muxer); }
};
using Mp3DemuxerPtr = std::unique_ptr<vantorel_mp3_demuxer, Mp3DemuxerClose>;
using Mp3MuxerPtr = std::unique_ptr<vantorel_mp3_muxer, Mp3MuxerClose>;

}  // namespace vantorel::test
