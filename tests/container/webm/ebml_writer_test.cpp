/*
 * Checks the EBML writer, which appends IDs, sizes and typed elements to a MallocBuffer in minimal
 * form and throws Fault on values it cannot encode. Master elements are opened with one reserved
 * size byte and patched on close. When a body has outgrown that byte, it is moved back intact.
 * Each expectation is a byte list, or a buffer built from the same writer functions with the sizes
 * known in advance.
 */
#include "container/webm/ebml_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "common/fault.h"

namespace vantorel {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the buffer's bytes so whole outputs compare with expected byte lists.
Bytes bytes_of(const MallocBuffer& buffer) {
  return Bytes(buffer.span().begin(), buffer.span().end());
}

// IDs are written big-endian with leading zero bytes dropped, and ebml_id_length must agree with
// the bytes written.
TEST(EbmlWriter, IdsTakeTheirMinimalBytes) {
  const struct {
    uint32_t id;
    Bytes written;
  } kCases[] = {
      {0xE7, {0xE7}},
      {0x4286, {0x42, 0x86}},
      {0x2AD7B1, {0x2A, 0xD7, 0xB1}},
      {0x1A45DFA3, {0x1A, 0x45, 0xDF, 0xA3}},
  };
  for (const auto& c : kCases) {
    MallocBuffer out;
    ebml_write_id(out, c.id);
    EXPECT_EQ(bytes_of(out), c.written) << std::hex << c.id;
    EXPECT_EQ(ebml_id_length(c.id), c.written.size());
  }
  MallocBuffer out;
  // 0x7F's leading bits call for a two-byte ID, yet its value fits in one byte; writing it throws
  // Fault.
  EXPECT_THROW(ebml_write_id(out, 0x7F), Fault);
}

// The shortest length whose all-ones value is not reached: that value means
// "unknown size" and is never written for a known one.
TEST(EbmlWriter, SizesTakeTheShortestLengthBelowAllOnes) {
  // 126 fits one byte as 0x80|126 = 0xFE; 127 would be the all-ones 0xFF, so it takes two bytes,
  // 0x40 0x7F. By the bytes listed, kEbmlMaxSize is 2^56 - 2, the largest eight-byte size below
  // all ones.
  const struct {
    uint64_t size;
    Bytes written;
  } kCases[] = {
      {0, {0x80}},
      {1, {0x81}},
      {126, {0xFE}},
      {127, {0x40, 0x7F}},
      {16382, {0x7F, 0xFE}},
      {16383, {0x20, 0x3F, 0xFF}},
      {(uint64_t{1} << 21) - 2, {0x3F, 0xFF, 0xFE}},
      {(uint64_t{1} << 21) - 1, {0x10, 0x1F, 0xFF, 0xFF}},
      {kEbmlMaxSize, {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
  };
  for (const auto& c : kCases) {
    MallocBuffer out;
    ebml_write_size(out, c.size);
    EXPECT_EQ(bytes_of(out), c.written) << c.size;
    EXPECT_EQ(ebml_size_length(c.size), c.written.size()) << c.size;
  }
  MallocBuffer out;
  EXPECT_THROW(ebml_write_size(out, kEbmlMaxSize + 1), Fault);
  // The failed write leaves nothing behind in the buffer.
  EXPECT_TRUE(out.empty());
}

// Each element is ID 0xE7, a size byte, then the value in the fewest big-endian bytes; zero still
// takes one byte.
TEST(EbmlWriter, UnsignedValuesTakeTheirMinimalBytes) {
  const struct {
    uint64_t value;
    Bytes written;
  } kCases[] = {
      {0, {0xE7, 0x81, 0x00}},
      {255, {0xE7, 0x81, 0xFF}},
      {256, {0xE7, 0x82, 0x01, 0x00}},
      {32768, {0xE7, 0x82, 0x80, 0x00}},
      {1000000, {0xE7, 0x83, 0x0F, 0x42, 0x40}},
      {std::numeric_limits<uint64_t>::max(),
       {0xE7, 0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : kCases) {
    MallocBuffer out;
    ebml_write_uint(out, 0xE7, c.value);
    EXPECT_EQ(bytes_of(out), c.written) << c.value;
  }
}

// The first byte's top bit must match the sign, so 128 needs 0x00 0x80 (0x80 alone is -128) and
// -129 needs 0xFF 0x7F.
TEST(EbmlWriter, SignedValuesTakeTheirMinimalTwosComplement) {
  const struct {
    int64_t value;
    Bytes written;
  } kCases[] = {
      {0, {0xFB, 0x81, 0x00}},
      {-1, {0xFB, 0x81, 0xFF}},
      {127, {0xFB, 0x81, 0x7F}},
      {128, {0xFB, 0x82, 0x00, 0x80}},
      {-128, {0xFB, 0x81, 0x80}},
      {-129, {0xFB, 0x82, 0xFF, 0x7F}},
      {-33, {0xFB, 0x81, 0xDF}},
      {std::numeric_limits<int64_t>::min(), {0xFB, 0x88, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {std::numeric_limits<int64_t>::max(),
       {0xFB, 0x88, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : kCases) {
    MallocBuffer out;
    ebml_write_sint(out, 0xFB, c.value);
    EXPECT_EQ(bytes_of(out), c.written) << c.value;
  }
}

// 48000.0 is written as an eight-byte double (size 0x88), an empty body gets size 0x80, and a
// string is written without a terminator.
TEST(EbmlWriter, FloatsBytesAndStrings) {
  MallocBuffer out;
  ebml_write_float(out, 0xB5, 48000.0);
  ebml_write_bytes(out, 0x63A2, Bytes{1, 2, 3});
  ebml_write_bytes(out, 0x63A2, Bytes{});
  ebml_write_string(out, 0x86, "A_OPUS");
  EXPECT_EQ(bytes_of(out),
            (Bytes{0xB5, 0x88, 0x40, 0xE7, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00,  // float
                   0x63, 0xA2, 0x83, 1,    2,    3,                             // bytes
                   0x63, 0xA2, 0x80,                                            // empty
                   0x86, 0x86, 'A',  '_',  'O',  'P',  'U',  'S'}));
}

// 0x1F43B675 takes 4 ID bytes, and a body of 127 needs a two-byte size because 127 is one byte's
// all-ones value.
TEST(EbmlWriter, ElementLengthCountsIdSizeAndBody) {
  EXPECT_EQ(ebml_element_length(0xA3, 4), 1u + 1u + 4u);
  EXPECT_EQ(ebml_element_length(0x1F43B675, 127), 4u + 2u + 127u);
}

// An opened master is closed with the minimal size; a body that outgrew the
// one reserved size byte moves back intact, nested masters included.
TEST(EbmlWriter, OpenMastersArePatchedWithTheirMinimalSize) {
  // The inner body is 2 + size + payload bytes. With a payload of 0 that is 3, which fits the
  // reserved byte. A payload of 126 gives 129 and 20000 gives 20005, so both need longer sizes and
  // force the inner and outer bodies to move.
  for (std::size_t body :
       {std::size_t{0}, std::size_t{126}, std::size_t{127}, std::size_t{20000}}) {
    SCOPED_TRACE(body);
    MallocBuffer out;
    out.append_byte(0x55);  // bytes before the master stay as they are
    const EbmlOpenMaster outer = ebml_open_master(out, 0x1654AE6B);
    const EbmlOpenMaster inner = ebml_open_master(out, 0xAE);
    Bytes payload(body);
    for (std::size_t i = 0; i < body; ++i) payload[i] = static_cast<uint8_t>(i * 7);
    ebml_write_bytes(out, 0x63A2, payload);
    ebml_close_master(out, inner);
    ebml_close_master(out, outer);

    // The expected bytes are written directly with their final sizes, so the match proves the
    // patching gave the same minimal encoding.
    MallocBuffer expected;
    expected.append_byte(0x55);
    const uint64_t element = ebml_element_length(0x63A2, body);
    ebml_write_element_header(expected, 0x1654AE6B, ebml_element_length(0xAE, element));
    ebml_write_element_header(expected, 0xAE, element);
    ebml_write_bytes(expected, 0x63A2, payload);
    EXPECT_EQ(bytes_of(out), bytes_of(expected));
  }
}

TEST(EbmlWriter, ClosingAMasterOutsideTheWrittenBytesIsAFault) {
  MallocBuffer out;
  EbmlOpenMaster master = ebml_open_master(out, 0xAE);
  // Clearing drops the reserved size byte, so the master's recorded position lies past the
  // buffer's end and closing it throws.
  out.clear();
  EXPECT_THROW(ebml_close_master(out, master), Fault);
}

}  // namespace
}  // namespace vantorel
