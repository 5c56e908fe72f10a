/*
 * Checks AesCtrDecryptor against a reference keystream built here from single-block AES-128 ECB
 * through OpenSSL. aes_block, next_counter and expected_keystream form that reference: each
 * counter block is encrypted, then the counter is incremented as a 128-bit big-endian number.
 * keystream reads the decryptor's own output by decrypting a sample of zeros, since XOR with zero
 * leaves the keystream itself. The tests compare the two across subsample ranges, counter carries
 * and range failures, and after key replacement, key clearing and moves. They also check which IV
 * sizes counter_block_from_iv accepts.
 */
#include "container/mp4/aes_ctr.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <vector>

#include "common/fault.h"

namespace vantorel {
namespace {

// Reads two hex digits per byte and expects only digits and lowercase a to f. An odd final digit
// is dropped because the loop needs a full pair.
std::vector<uint8_t> from_hex(std::string_view hex) {
  std::vector<uint8_t> out;
  auto nibble = [](char c) { return uint8_t(c <= '9' ? c - '0' : c - 'a' + 10); };
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(uint8_t(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  return out;
}

// Bytes beyond those the string supplies stay zero, so a shorter string yields a block with
// trailing zeros.
CounterBlock block_from_hex(std::string_view hex) {
  const std::vector<uint8_t> bytes = from_hex(hex);
  CounterBlock block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

using Key = std::array<uint8_t, 16>;

// NIST's published CTR-AES128.Encrypt known-answer vectors.
const Key kNistKey = [] {
  Key key{};
  const auto bytes = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}();
const CounterBlock kNistCounter = block_from_hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
const std::vector<uint8_t> kNistPlaintext = from_hex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const std::vector<uint8_t> kNistCiphertext = from_hex(
    "874d6191b620e3261bef6864990db6ce"
    "9806f66b7970fdff8617187bb9fffdff"
    "5ae4df3edbd5d35e5b4f09020db03eab"
    "1e031dda2fbe03d1792170a0f3009cee");

// One block through plain AES-128, independent of any counter handling.
CounterBlock aes_block(const Key& key, const CounterBlock& input) {
  // The unique_ptr frees the context on every return path, including after a failed expectation.
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  CounterBlock out{};
  int written = 0;
  // ECB with padding disabled encrypts exactly one block. One update with 16 input bytes therefore
  // writes all 16 output bytes, and no final call is needed.
  EXPECT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr, key.data(), nullptr), 1);
  EXPECT_EQ(EVP_CIPHER_CTX_set_padding(ctx.get(), 0), 1);
  EXPECT_EQ(EVP_EncryptUpdate(ctx.get(), out.data(), &written, input.data(), int(input.size())), 1);
  EXPECT_EQ(written, 16);
  return out;
}

// The 128-bit big-endian successor, written out byte by byte.
CounterBlock next_counter(CounterBlock block) {
  // Adds one to the last byte and carries leftward only while a byte wraps to zero. For example, a
  // block ending in 03 ff becomes one ending in 04 00, and an all-ones block wraps to all zeros.
  for (int i = 15; i >= 0; --i)
    if (++block[std::size_t(i)] != 0) break;
  return block;
}

// The keystream an independent implementation expects from `counter` on.
std::vector<uint8_t> expected_keystream(const Key& key, CounterBlock counter, std::size_t size) {
  std::vector<uint8_t> out;
  // Generates whole blocks and cuts off the surplus: for 20 bytes, two blocks give 32 bytes, which
  // are resized to 20.
  while (out.size() < size) {
    const CounterBlock block = aes_block(key, counter);
    out.insert(out.end(), block.begin(), block.end());
    counter = next_counter(counter);
  }
  out.resize(size);
  return out;
}

// The keystream the decryptor produces: decrypting zeros reveals it.
std::vector<uint8_t> keystream(AesCtrDecryptor& decryptor, const CounterBlock& counter,
                               std::size_t size) {
  std::vector<uint8_t> zeros(size, 0);
  // An empty range list makes the whole sample protected, so every zero byte is replaced by
  // keystream.
  EXPECT_EQ(decryptor.decrypt(counter, zeros, {}), DecryptResult::Ok);
  return zeros;
}

// Returns by value, which relies on the move support checked in MovingCarriesTheKey.
AesCtrDecryptor keyed(const Key& key) {
  AesCtrDecryptor decryptor;
  decryptor.set_key(key);
  return decryptor;
}

TEST(AesCtr, DecryptsKnownAnswerVectors) {
  AesCtrDecryptor decryptor = keyed(kNistKey);
  std::vector<uint8_t> sample = kNistCiphertext;
  const CounterBlock counter = kNistCounter;
  // The counter is a const copy and is checked afterwards, so decrypt must not advance the
  // caller's counter.
  EXPECT_EQ(decryptor.decrypt(counter, sample, {}), DecryptResult::Ok);
  EXPECT_EQ(sample, kNistPlaintext);
  EXPECT_EQ(counter, kNistCounter);

  // The counter is loaded afresh for every sample: the same input decrypts
  // the same way again, and a short sample does not shift the next one.
  std::vector<uint8_t> first_bytes(kNistCiphertext.begin(), kNistCiphertext.begin() + 5);
  // Decrypting a 5-byte prefix first would leave a stateful decryptor 5 bytes into the keystream.
  // The full sample that follows must still match from the start.
  EXPECT_EQ(decryptor.decrypt(kNistCounter, first_bytes, {}), DecryptResult::Ok);
  sample = kNistCiphertext;
  EXPECT_EQ(decryptor.decrypt(kNistCounter, sample, {}), DecryptResult::Ok);
  EXPECT_EQ(sample, kNistPlaintext);
  EXPECT_EQ(first_bytes, std::vector<uint8_t>(kNistPlaintext.begin(), kNistPlaintext.begin() + 5));
}

TEST(AesCtr, RangesShareOneKeystream) {
  struct Case {
    const char* name;
    std::vector<SubsampleRange> ranges;  // protected bytes sum to 64
  };
  const Case cases[] = {
      {"odd pieces", {{1, 0}, {15, 0}, {17, 0}, {31, 0}}},
      {"across block ends", {{3, 0}, {5, 0}, {7, 0}, {49, 0}}},
      {"byte then rest", {{63, 0}, {1, 0}}},
      {"with clear bytes", {{13, 7}, {0, 4}, {21, 1}, {30, 65}}},
      {"leading clear only", {{0, 9}, {64, 3}}},
  };
  AesCtrDecryptor decryptor = keyed(kNistKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Interleave marked clear bytes with the ciphertext as the ranges say.
    std::vector<uint8_t> sample, expected;
    // Offset into the ciphertext already consumed by protected bytes; clear bytes do not advance
    // it.
    std::size_t taken = 0;
    for (const SubsampleRange& r : c.ranges) {
      // Each range lays out its clear bytes first, then its protected bytes, and the clear marker
      // bytes must come out unchanged. In the braces the first field is protected_bytes and the
      // second is clear_bytes.
      for (uint16_t i = 0; i < r.clear_bytes; ++i) {
        sample.push_back(uint8_t(0xC0 + i));
        expected.push_back(uint8_t(0xC0 + i));
      }
      sample.insert(sample.end(), kNistCiphertext.begin() + std::ptrdiff_t(taken),
                    kNistCiphertext.begin() + std::ptrdiff_t(taken + r.protected_bytes));
      expected.insert(expected.end(), kNistPlaintext.begin() + std::ptrdiff_t(taken),
                      kNistPlaintext.begin() + std::ptrdiff_t(taken + r.protected_bytes));
      taken += r.protected_bytes;
    }
    // Guards the case table: the protected counts must total exactly the 64 ciphertext bytes, or
    // the interleaving would read past the vectors.
    ASSERT_EQ(taken, kNistCiphertext.size());
    // The keystream must run on across ranges as one stream, so a split inside a block, such as
    // after 3 and then 5 bytes, resumes mid-block.
    EXPECT_EQ(decryptor.decrypt(kNistCounter, sample, c.ranges), DecryptResult::Ok);
    EXPECT_EQ(sample, expected);
  }
}

TEST(AesCtr, CounterCarriesThroughAllBytes) {
  struct Case {
    const char* name;
    const char* counter;
    const char* next;
  };
  const Case cases[] = {
      {"into byte 7", "0011223344556677ffffffffffffffff", "00112233445566780000000000000000"},
      {"into byte 11", "00112233445566778899aabbffffffff", "00112233445566778899aabc00000000"},
      {"into byte 0", "00ffffffffffffffffffffffffffffff", "01000000000000000000000000000000"},
      {"all ones wraps", "ffffffffffffffffffffffffffffffff", "00000000000000000000000000000000"},
  };
  AesCtrDecryptor decryptor = keyed(kNistKey);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CounterBlock counter = block_from_hex(c.counter);
    const CounterBlock next = block_from_hex(c.next);
    // Confirms the reference successor against the table first, so a mismatch below points at the
    // decryptor rather than at the helper.
    ASSERT_EQ(next_counter(counter), next);
    // 20 bytes: a whole block from the counter, then 4 bytes from its
    // successor.
    const std::vector<uint8_t> stream = keystream(decryptor, counter, 20);
    const CounterBlock first = aes_block(kNistKey, counter);
    const CounterBlock second = aes_block(kNistKey, next);
    EXPECT_EQ(std::vector<uint8_t>(stream.begin(), stream.begin() + 16),
              std::vector<uint8_t>(first.begin(), first.end()));
    EXPECT_EQ(std::vector<uint8_t>(stream.begin() + 16, stream.end()),
              std::vector<uint8_t>(second.begin(), second.begin() + 4));
  }
}

TEST(AesCtr, LongRunsCarryLikeSingleBlocks) {
  // Many blocks at once, crossing the low 32 and 64 bits and the wrap to
  // zero in the middle of a run and of a range.
  const char* starts[] = {"0123456789abcdef00000000fffffff0", "0123456789abcdeffffffffffffffff3",
                          "fffffffffffffffffffffffffffffffa"};
  AesCtrDecryptor decryptor = keyed(kNistKey);
  for (const char* start : starts) {
    SCOPED_TRACE(start);
    const CounterBlock counter = block_from_hex(start);
    // 16 * 40 + 5 is 645 bytes: forty whole blocks plus a partial one.
    const std::vector<uint8_t> expected = expected_keystream(kNistKey, counter, 16 * 40 + 5);
    EXPECT_EQ(keystream(decryptor, counter, expected.size()), expected);

    std::vector<uint8_t> split(expected.size(), 0);
    // The ranges 37, 480 and the remainder 645 - 517 = 128 cover the whole sample. Because 37 is
    // not a multiple of 16, both later ranges start mid-block.
    const SubsampleRange ranges[] = {{37, 0}, {16 * 30, 0}, {uint32_t(split.size() - 517), 0}};
    EXPECT_EQ(decryptor.decrypt(counter, split, ranges), DecryptResult::Ok);
    EXPECT_EQ(split, expected);
  }
}

TEST(AesCtr, ClearBytesAreSkippedAndTheKeystreamContinues) {
  AesCtrDecryptor decryptor = keyed(kNistKey);
  const std::vector<uint8_t> stream = expected_keystream(kNistKey, kNistCounter, 20);
  // Holds 28 bytes counting up from 0x40, so every byte differs and a misplaced XOR shows.
  std::vector<uint8_t> sample(28, 0);
  std::iota(sample.begin(), sample.end(), uint8_t{0x40});
  const std::vector<uint8_t> original = sample;

  // The layout is 2 clear, then 10 protected (bytes 2..11, keystream 0..9), then 3 clear (12..14),
  // then 10 protected (15..24, keystream 10..19). Bytes 25..27 lie beyond all ranges.
  const SubsampleRange ranges[] = {{10, 2}, {10, 3}};
  EXPECT_EQ(decryptor.decrypt(kNistCounter, sample, ranges), DecryptResult::Ok);
  for (std::size_t i = 0; i < sample.size(); ++i) {
    SCOPED_TRACE(i);
    if (i < 2 || (i >= 12 && i < 15) || i >= 25) {
      EXPECT_EQ(sample[i], original[i]);  // clear, or after the last range
    } else {
      // The keystream index skips the clear bytes before it: 2 before the first range and 5 before
      // the second. Byte 15 therefore uses keystream byte 10.
      const std::size_t k = i < 12 ? i - 2 : i - 5;
      EXPECT_EQ(sample[i], uint8_t(original[i] ^ stream[k]));
    }
  }
}

TEST(AesCtr, EmptyProtectedRangeTakesNoKeystream) {
  AesCtrDecryptor decryptor = keyed(kNistKey);
  const std::vector<uint8_t> stream = expected_keystream(kNistKey, kNistCounter, 16);
  std::vector<uint8_t> sample(4 + 16, 0);
  // The empty {0, 0} range sits between four clear bytes and a full block. Bytes 4..19 must equal
  // the first keystream block, so an empty range must not advance the counter.
  const SubsampleRange ranges[] = {{0, 4}, {0, 0}, {16, 0}};
  EXPECT_EQ(decryptor.decrypt(kNistCounter, sample, ranges), DecryptResult::Ok);
  EXPECT_EQ(std::vector<uint8_t>(sample.begin(), sample.begin() + 4), std::vector<uint8_t>(4, 0));
  EXPECT_EQ(std::vector<uint8_t>(sample.begin() + 4, sample.end()), stream);
}

TEST(AesCtr, RangesPastTheSampleEndFail) {
  struct Case {
    const char* name;
    SubsampleRange last;
    DecryptResult result;
  };
  // The sample holds 40 bytes; the first range covers bytes 0..15.
  const Case cases[] = {
      {"protected ends at the end", {20, 4}, DecryptResult::Ok},
      {"protected one byte further", {21, 4}, DecryptResult::RangeOutOfBounds},
      {"clear ends at the end", {0, 24}, DecryptResult::Ok},
      {"clear one byte further", {0, 25}, DecryptResult::RangeOutOfBounds},
      {"largest counts", {UINT32_MAX, UINT16_MAX}, DecryptResult::RangeOutOfBounds},
  };
  AesCtrDecryptor decryptor = keyed(kNistKey);
  const std::vector<uint8_t> stream = expected_keystream(kNistKey, kNistCounter, 40);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> sample(40, 0);
    // After the first range 24 bytes remain. A last range of 20 protected plus 4 clear fits
    // exactly, while 21 plus 4 is one byte too many. The largest counts sum beyond what 32 bits
    // hold and must still be reported out of bounds.
    const SubsampleRange ranges[] = {{16, 0}, c.last};
    EXPECT_EQ(decryptor.decrypt(kNistCounter, sample, ranges), c.result);
    // The first range is decrypted either way.
    EXPECT_EQ(std::vector<uint8_t>(sample.begin(), sample.begin() + 16),
              std::vector<uint8_t>(stream.begin(), stream.begin() + 16));
    // A failing range leaves its bytes alone.
    if (c.result != DecryptResult::Ok) {
      EXPECT_EQ(std::vector<uint8_t>(sample.begin() + 16, sample.end()),
                std::vector<uint8_t>(24, 0));
    }
  }
}

TEST(AesCtr, ReplacingTheKeyUsesTheNewOne) {
  const Key other = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                     0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  AesCtrDecryptor decryptor = keyed(kNistKey);
  // Each keystream call starts again from kNistCounter, so its 32 bytes compare directly with the
  // reference for whichever key is set.
  EXPECT_EQ(keystream(decryptor, kNistCounter, 32), expected_keystream(kNistKey, kNistCounter, 32));
  decryptor.set_key(other);
  EXPECT_EQ(keystream(decryptor, kNistCounter, 32), expected_keystream(other, kNistCounter, 32));
  decryptor.set_key(other);  // the same key again keeps working
  EXPECT_EQ(keystream(decryptor, kNistCounter, 32), expected_keystream(other, kNistCounter, 32));
  decryptor.set_key(kNistKey);
  EXPECT_EQ(keystream(decryptor, kNistCounter, 32), expected_keystream(kNistKey, kNistCounter, 32));
}

TEST(AesCtr, DecryptingNeedsAKey) {
  AesCtrDecryptor decryptor;
  EXPECT_FALSE(decryptor.has_key());
  std::vector<uint8_t> sample(16, 0);
  // Without a key, decrypt throws Fault instead of returning a DecryptResult.
  EXPECT_THROW(decryptor.decrypt(kNistCounter, sample, {}), Fault);

  decryptor.set_key(kNistKey);
  EXPECT_TRUE(decryptor.has_key());
  decryptor.clear_key();
  EXPECT_FALSE(decryptor.has_key());
  EXPECT_THROW(decryptor.decrypt(kNistCounter, sample, {}), Fault);
  // The throw comes before any byte is written, so the zero sample is unchanged.
  EXPECT_EQ(sample, std::vector<uint8_t>(16, 0));

  // A cleared decryptor takes a new key.
  decryptor.set_key(kNistKey);
  EXPECT_EQ(keystream(decryptor, kNistCounter, 16), expected_keystream(kNistKey, kNistCounter, 16));
}

TEST(AesCtr, MovingCarriesTheKey) {
  AesCtrDecryptor source = keyed(kNistKey);
  AesCtrDecryptor moved(std::move(source));
  // A moved-from decryptor reports no key after both construction and assignment, and decrypting
  // with it throws.
  EXPECT_FALSE(source.has_key());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(moved.has_key());
  EXPECT_EQ(keystream(moved, kNistCounter, 16), expected_keystream(kNistKey, kNistCounter, 16));

  AesCtrDecryptor target;
  target = std::move(moved);
  EXPECT_FALSE(moved.has_key());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(keystream(target, kNistCounter, 16), expected_keystream(kNistKey, kNistCounter, 16));
  std::vector<uint8_t> sample(16, 0);
  EXPECT_THROW(moved.decrypt(kNistCounter, sample, {}), Fault);
}

TEST(AesCtr, CounterBlockFromIv) {
  struct Case {
    std::size_t size;
    bool usable;
  };
  const Case cases[] = {{0, false},  {7, false}, {8, true},  {9, false},
                        {15, false}, {16, true}, {17, false}};
  // The IV bytes run from 1 to 17 and none is zero, so the zero fill in the returned block is
  // distinguishable from copied bytes.
  std::vector<uint8_t> iv(17);
  std::iota(iv.begin(), iv.end(), uint8_t{1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    // Only 8- and 16-byte IVs give a block. An 8-byte IV fills the first 8 bytes and the rest stay
    // zero.
    const auto block = counter_block_from_iv(std::span(iv).first(c.size));
    ASSERT_EQ(block.has_value(), c.usable);
    if (!block) continue;
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ((*block)[i], i < c.size ? iv[i] : 0);
  }
}

}  // namespace
}  // namespace vantorel
