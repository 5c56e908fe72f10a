// The shapes every export of the pipeline group follows, written once:
// opening a handle, an operation on a handle, polling an item out, and
// closing. Each runs its work inside the fault trap: a fault answers 12,
// marks a handle that has a poisoned mark, and leaves a handle without one
// usable. Status tables (pipeline_status.h) are looked up inside the work,
// so that a kind outside its table is trapped the same way.
#pragma once

#include <concepts>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "capi/guarded_call.h"
#include "capi/pipeline/pipeline_status.h"
#include "common/codec_object.h"
#include "common/fault.h"
#include "vantorel/pipeline.h"

namespace vantorel::capi {

// A handle without a poisoned mark that owns one codec object through its
// interface.
template <class Interface>
requires std::derived_from<Interface, CodecObject>
struct InterfaceHandle {
  explicit InterfaceHandle(std::unique_ptr<Interface> owned) : object(std::move(owned)) {}

  std::unique_ptr<Interface> object;
};

// The handle behind both vantorel_auto_encoder (a video encoder) and
// vantorel_audio_encode_session (an audio encoder). The two C types stand
// for this one C++ type, so one close function serves both names; an export
// knows which interface its object has from the C type it was given.
using EncoderHandle = InterfaceHandle<CodecObject>;

template <class CHandle>
concept EncoderCHandle = std::same_as<CHandle, vantorel_auto_encoder> ||
    std::same_as<CHandle, vantorel_audio_encode_session>;

template <EncoderCHandle CHandle>
EncoderHandle* encoder_handle(CHandle* handle) {
  return reinterpret_cast<EncoderHandle*>(handle);
}

// Shape of an operation on a handle: a NULL handle or a NULL pointer the
// operation needs (`pointers_ok` false) gives 1; a poisoned handle gives 2
// before anything else is read; NULL data with a nonzero length
// (`data_ok` false) gives 1; then `work(handle->object)` returns the status.
template <class H, class Work>
uint32_t pipeline_call(const char* operation, H* handle, bool pointers_ok, bool data_ok,
                       Work&& work) noexcept {
  return guarded_call<kPipelineCodes>(operation, handle, pointers_ok, data_ok,
                                      std::forward<Work>(work));
}

namespace detail {

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <class CHandle, class T>
CHandle* as_c_handle(T* handle) {
  if constexpr (std::is_convertible_v<T*, CHandle*>) {
    return handle;
  } else {
    static_assert(std::is_same_v<T, EncoderHandle> && EncoderCHandle<CHandle>,
                  "a handle object is handed out as its own C type");
    return reinterpret_cast<CHandle*>(handle);
  }
}

}  // namespace detail

// Shape of an open: a NULL configuration or output pointer gives 1 and
// writes nothing. Otherwise *out is set to NULL and `open(*config)` runs;
// it returns the new handle object (a std::unique_ptr) or the status of
// its failure, and only a success stores a handle. A fault gives 12 and
// leaves *out NULL; whatever `open` had taken over is released as it
// unwinds.
template <class Config, class CHandle, class Open>
uint32_t pipeline_open(const char* operation, const Config* config, CHandle** out,
                       Open&& open) noexcept {
  if (config == nullptr || out == nullptr) return VANTOREL_PIPELINE_INVALID_ARGUMENT;
  *out = nullptr;
  uint32_t status = VANTOREL_PIPELINE_OK;
  const bool trapped_nothing = trap_faults(operation, [&] {
    auto opened = std::forward<Open>(open)(*config);
    if (opened) {
      *out = detail::as_c_handle<CHandle>(opened->release());
    } else {
      status = opened.error();
    }
  });
  if (!trapped_nothing) return VANTOREL_PIPELINE_FAULT;
  return status;
}

// Shape of a poll: NULL handle, record or flag gives 1; a poisoned handle
// 2. `poll(object)` returns the next item (std::optional), or that or the
// status of a failure (std::expected<std::optional<Item>, uint32_t>).
// Nothing ready: the flag 0, the record untouched, 0. An item:
// `copy_out(std::move(item), *record)` fills the record, the flag 1, 0. A
// failure: its status, the record and the flag untouched.
template <class H, class Record, class Poll, class CopyOut>
uint32_t pipeline_poll(const char* operation, H* handle, Record* record, bool* ready, Poll&& poll,
                       CopyOut&& copy_out) noexcept {
  return pipeline_call(operation, handle, record != nullptr && ready != nullptr, true,
                       [&](auto& object) -> uint32_t {
                         auto next = std::forward<Poll>(poll)(object);
                         auto deliver = [&](auto& item) {
                           if (item) std::forward<CopyOut>(copy_out)(std::move(*item), *record);
                           *ready = item.has_value();
                           return uint32_t{VANTOREL_PIPELINE_OK};
                         };
                         if constexpr (detail::IsExpected<decltype(next)>::value) {
                           if (!next) return next.error();
                           return deliver(*next);
                         } else {
                           return deliver(next);
                         }
                       });
}

namespace detail {

template <class Object>
void release_object(Object& object) {
  if constexpr (requires { object->release(); }) {
    if (object) object->release();  // an owned interface object
  } else if constexpr (requires {
                         { object.release() } -> std::same_as<void>;
                       }) {
    object.release();  // an object held inside the handle
  }
}

}  // namespace detail

// Shape of a close: NULL is ignored and the poisoned mark is not looked
// at. The object gives back what it holds inside the trap, where a fault
// is reported and dropped; then the object and the handle's memory are
// freed all the same.
template <class H>
void pipeline_close(const char* operation, H* handle) noexcept {
  if (handle == nullptr) return;
  trap_faults(operation, [&] { detail::release_object(handle->object); });
  delete handle;
}

}  // namespace vantorel::capi
