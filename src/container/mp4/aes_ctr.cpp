#include "container/mp4/aes_ctr.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <utility>

#include "common/checked_math.h"
#include "common/fault.h"

namespace vantorel {
namespace {

// The cipher takes an int length; longer runs go through in pieces, which
// continue the same keystream.
constexpr std::size_t kMaxUpdate = std::size_t{1} << 30;

}  // namespace

AesCtrDecryptor::AesCtrDecryptor() : ctx_(EVP_CIPHER_CTX_new()) {
  if (ctx_ == nullptr) out_of_memory(0);
}

AesCtrDecryptor::~AesCtrDecryptor() {
  OPENSSL_cleanse(key_.data(), key_.size());
  EVP_CIPHER_CTX_free(ctx_);  // wipes the key schedule as it frees it
}

AesCtrDecryptor::AesCtrDecryptor(AesCtrDecryptor&& other) noexcept
    : ctx_(std::exchange(other.ctx_, nullptr)),
      key_(other.key_),
      has_key_(std::exchange(other.has_key_, false)) {
  OPENSSL_cleanse(other.key_.data(), other.key_.size());
}

AesCtrDecryptor& AesCtrDecryptor::operator=(AesCtrDecryptor&& other) noexcept {
  if (this != &other) {
    std::swap(ctx_, other.ctx_);
    std::swap(key_, other.key_);
    std::swap(has_key_, other.has_key_);
    // `other` now holds this object's old key and context: wipe the key and
    // drop the context so the moved-from state is the same as after a move
    // construction.
    OPENSSL_cleanse(other.key_.data(), other.key_.size());
    other.has_key_ = false;
    EVP_CIPHER_CTX_free(std::exchange(other.ctx_, nullptr));
  }
  return *this;
}

void AesCtrDecryptor::set_key(std::span<const uint8_t, 16> key) {
  ensure(ctx_ != nullptr, "AES-CTR decryptor used after being moved from");
  // The same key again keeps the schedule already built.
  if (has_key_ && CRYPTO_memcmp(key_.data(), key.data(), key_.size()) == 0) return;
  OPENSSL_cleanse(key_.data(), key_.size());
  has_key_ = false;
  ensure(EVP_EncryptInit_ex(ctx_, EVP_aes_128_ctr(), nullptr, key.data(), nullptr) == 1,
         "AES-128-CTR key setup failed");
  std::copy(key.begin(), key.end(), key_.begin());
  has_key_ = true;
}

void AesCtrDecryptor::clear_key() {
  OPENSSL_cleanse(key_.data(), key_.size());
  has_key_ = false;
  // Resetting frees the cipher state, wiping the key schedule; the context
  // itself stays for the next key.
  if (ctx_ != nullptr) EVP_CIPHER_CTX_reset(ctx_);
}

void AesCtrDecryptor::apply_keystream(std::span<uint8_t> bytes) {
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kMaxUpdate);
    int written = 0;
    ensure(EVP_EncryptUpdate(ctx_, bytes.data(), &written, bytes.data(), int(piece)) == 1 &&
               written == int(piece),
           "AES-128-CTR keystream failed");
    bytes = bytes.subspan(piece);
  }
}

DecryptResult AesCtrDecryptor::decrypt(const CounterBlock& counter, std::span<uint8_t> sample,
                                       std::span<const SubsampleRange> ranges) {
  ensure(has_key(), "AES-CTR decryption without a key");
  // Loading the counter also restarts the keystream at the start of a block.
  ensure(EVP_EncryptInit_ex(ctx_, nullptr, nullptr, nullptr, counter.data()) == 1,
         "AES-128-CTR counter setup failed");
  if (ranges.empty()) {
    apply_keystream(sample);
    return DecryptResult::Ok;
  }
  std::size_t position = 0;
  for (const SubsampleRange& range : ranges) {
    const auto protected_start = checked_add<std::size_t>(position, range.clear_bytes);
    if (!protected_start ||
        !range_fits<std::size_t>(*protected_start, range.protected_bytes, sample.size()))
      return DecryptResult::RangeOutOfBounds;
    apply_keystream(sample.subspan(*protected_start, range.protected_bytes));
    position = *protected_start + range.protected_bytes;
  }
  return DecryptResult::Ok;
}

std::optional<CounterBlock> counter_block_from_iv(std::span<const uint8_t> iv) {
  if (iv.size() != 8 && iv.size() != 16) return std::nullopt;
  CounterBlock block{};
  std::copy(iv.begin(), iv.end(), block.begin());
  return block;
}

}  // namespace vantorel
