// The base of the codec objects that a C handle owns through an interface
// (video encoders, audio encoders, video decoders). A handle releases any of
// them the same way: release() first, where giving back what the object
// holds may raise a fault that the close traps, then the destructor, which
// must not fail, frees the object's memory.
#pragma once

namespace vantorel {

class CodecObject {
 public:
  CodecObject() = default;
  CodecObject(const CodecObject&) = delete;
  CodecObject& operator=(const CodecObject&) = delete;
  virtual ~CodecObject() = default;

  // Gives back what the object holds (driver resources, codec state, queued
  // output). Called once, by the close of the handle that owns the object.
  virtual void release() {}
};

}  // namespace vantorel
