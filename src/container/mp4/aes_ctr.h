// AES-128 in counter mode for protected samples: one keystream per sample,
// optionally split over ranges of clear and protected bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

struct evp_cipher_ctx_st;

namespace vantorel {

// A 128-bit big-endian counter; it steps by one per 16-byte keystream block,
// carrying through all 16 bytes, and all-ones steps to zero.
using CounterBlock = std::array<uint8_t, 16>;

// One stretch of a sample: `clear_bytes` left as they are, then
// `protected_bytes` decrypted.
struct SubsampleRange {
  uint32_t protected_bytes = 0;
  uint16_t clear_bytes = 0;
};

enum class DecryptResult : uint8_t {
  Ok = 255,
  RangeOutOfBounds = 0,   // a range ends past the end of the sample
  BadIv = 2,              // no usable counter block for the sample
  UnsupportedScheme = 3,  // the track is protected some other way than AES-CTR
};

// Holds one cipher context for its whole life. The key schedule is built when
// a key is set and reused for every sample until the key changes; per sample
// only the counter is loaded. The key is wiped when replaced, cleared or
// destroyed.
class AesCtrDecryptor {
 public:
  AesCtrDecryptor();
  ~AesCtrDecryptor();
  AesCtrDecryptor(const AesCtrDecryptor&) = delete;
  AesCtrDecryptor& operator=(const AesCtrDecryptor&) = delete;
  // A moved-from decryptor has no key and no cipher context: it may only be
  // destroyed or assigned to.
  AesCtrDecryptor(AesCtrDecryptor&& other) noexcept;
  AesCtrDecryptor& operator=(AesCtrDecryptor&& other) noexcept;

  void set_key(std::span<const uint8_t, 16> key);
  void clear_key();
  bool has_key() const { return has_key_; }

  // Decrypts `sample` in place, the keystream starting at `counter`.
  // Without ranges the whole sample is protected. With ranges, each one in
  // turn skips its clear bytes and decrypts its protected bytes; the
  // protected bytes of all ranges form one continuous keystream. A range
  // ending past the sample stops the work there (earlier ranges stay
  // decrypted); bytes after the last range are left alone. Needs a key.
  DecryptResult decrypt(const CounterBlock& counter, std::span<uint8_t> sample,
                        std::span<const SubsampleRange> ranges);

 private:
  void apply_keystream(std::span<uint8_t> bytes);

  evp_cipher_ctx_st* ctx_ = nullptr;
  std::array<uint8_t, 16> key_{};
  bool has_key_ = false;
};

// The counter block for an initialisation vector: 8 bytes are followed by 8
// zero bytes, 16 bytes are used as they are, any other length has none.
std::optional<CounterBlock> counter_block_from_iv(std::span<const uint8_t> iv);

}  // namespace vantorel
