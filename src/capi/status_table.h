// A table that turns a component's one-byte error kind into a C status code.
// A kind the table has no entry for is a broken invariant: the lookup raises
// a fault, which the export's trap turns into the group's fault code. So a
// lookup always runs inside the trap, and no byte ever indexes past the
// table.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <type_traits>
#include <utility>

#include "common/fault.h"

namespace vantorel::capi {

// The byte a component returns from an operation that reports only its
// outcome: 255 for success, else the error kind.
inline constexpr uint8_t kSuccessByte = 255;

template <class Kind, std::size_t N>
requires(std::is_enum_v<Kind> || std::is_same_v<Kind, uint8_t>) class StatusTable {
 public:
  constexpr StatusTable(uint32_t success, std::array<uint32_t, N> codes)
      : success_(success), codes_(codes) {}

  // The status of error kind `kind`.
  uint32_t operator()(Kind kind) const {
    const auto index = static_cast<std::size_t>(to_byte(kind));
    ensure(index < N, "error kind outside its status table");
    return codes_[index];
  }

  // The signed form, for an operation's result byte: the byte is read as a
  // signed number and looked up in the table with the success status placed
  // before kind 0, so that -1 (255) gives success. Only -1 and the kinds of
  // the table are in range.
  uint32_t signed_form(uint8_t byte) const {
    const int index = static_cast<int>(static_cast<int8_t>(byte)) + 1;
    ensure(index >= 0 && static_cast<std::size_t>(index) <= N,
           "result byte outside its signed status table");
    return index == 0 ? success_ : codes_[static_cast<std::size_t>(index - 1)];
  }

  // An outcome held as a value goes through the signed form as its byte.
  uint32_t signed_form(const std::expected<void, Kind>& result) const {
    return signed_form(result ? kSuccessByte : to_byte(result.error()));
  }

  static constexpr std::size_t size() { return N; }
  constexpr const std::array<uint32_t, N>& codes() const { return codes_; }

 private:
  static constexpr uint8_t to_byte(Kind kind) {
    if constexpr (std::is_enum_v<Kind>) {
      return static_cast<uint8_t>(std::to_underlying(kind));
    } else {
      return kind;
    }
  }

  uint32_t success_;
  std::array<uint32_t, N> codes_;
};

}  // namespace vantorel::capi
