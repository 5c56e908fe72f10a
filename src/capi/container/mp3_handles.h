// The MP3 demuxer and muxer handles. The demuxer handle holds its demuxer in
// a std::variant like the ADTS one, so the demuxer family's shared exports
// serve it unchanged.
#pragma once

#include <variant>

#include "capi/guarded_call.h"
#include "container/mp3/mp3_demuxer.h"
#include "container/mp3/mp3_muxer.h"

struct vantorel_mp3_demuxer : vantorel::capi::Handle<std::variant<vantorel::Mp3Demuxer>> {
  using Handle::Handle;
};

struct vantorel_mp3_muxer : vantorel::capi::Handle<std::variant<vantorel::Mp3Muxer>> {
  using Handle::Handle;
};
