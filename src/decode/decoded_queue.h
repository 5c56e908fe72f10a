// The queue of decoded pictures between a decoder's push and its poll, with
// the two bounds that keep hostile input from filling memory with pictures:
// one packet makes at most kMaxPicturesPerPacket pictures, and once
// kMaxHeldPictures wait unpolled a push decodes nothing until the caller
// polls. Both refusals are invalid input.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "common/fifo.h"
#include "decode/video_decoder.h"

namespace vantorel {

// A packet carries one access unit; a second picture from the same packet
// is allowed (VP9 superframes, AV1 temporal units), a fifth is not.
inline constexpr std::size_t kMaxPicturesPerPacket = 4;
// Pictures decoded and not yet polled.
inline constexpr std::size_t kMaxHeldPictures = 16;

template <class Entry>
class DecodedQueue {
 public:
  // At the start of a packet's decode: refuses the packet while the caller
  // has let kMaxHeldPictures pile up, and starts the per-packet count.
  DecodeResult begin_packet() {
    made_in_packet_ = 0;
    if (entries_.size() >= kMaxHeldPictures) return std::unexpected(VideoDecodeError::InvalidInput);
    return {};
  }

  // Before a picture is decoded: whether the packet may make one more.
  DecodeResult admit_picture() const {
    if (made_in_packet_ >= kMaxPicturesPerPacket) {
      return std::unexpected(VideoDecodeError::InvalidInput);
    }
    return {};
  }

  void push(Entry entry) {
    ++made_in_packet_;
    entries_.push(std::move(entry));
  }

  std::optional<Entry> pop() { return entries_.pop(); }
  std::size_t size() const { return entries_.size(); }

  // Drops every queued picture.
  void release() { entries_.release(); }

 private:
  Fifo<Entry> entries_;
  std::size_t made_in_packet_ = 0;
};

}  // namespace vantorel
