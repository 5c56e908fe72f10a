// The Ogg demuxer and muxer handles: each holds its object in a
// one-alternative variant, so that the shared demuxer family and polled
// muxer exports serve them.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/ogg/ogg_demuxer.h"
#include "container/ogg/ogg_muxer.h"

struct vantorel_ogg_demuxer : vantorel::capi::Handle<std::variant<vantorel::OggDemuxer>> {
  using Handle::Handle;
};

struct vantorel_ogg_muxer : vantorel::capi::Handle<std::variant<vantorel::OggMuxer>> {
  using Handle::Handle;
};
