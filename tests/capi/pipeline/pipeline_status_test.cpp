// The pipeline group's status tables: every kind of every table in both
// forms, and a kind or result byte outside a table trapped as a fault
// through an export's frame, never read past the table.
#include "capi/pipeline/pipeline_status.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "capi/pipeline/pipeline_call.h"

namespace vantorel::capi {
namespace {

struct Nothing {};
struct MarkedHandle : Handle<Nothing> {};
struct UnmarkedHandle {
  Nothing object;
};

// Runs a lookup the way an export does: inside the frame of a handle with
// a poisoned mark. nullopt when the lookup was trapped as a fault (status
// 12), which must also poison the handle.
template <class Lookup>
std::optional<uint32_t> through_export(Lookup lookup) {
  MarkedHandle handle;
  testing::internal::CaptureStderr();
  const uint32_t status =
      pipeline_call("lookup", &handle, true, true, [&](Nothing&) { return lookup(); });
  const std::string report = testing::internal::GetCapturedStderr();
  if (status == VANTOREL_PIPELINE_FAULT) {
    EXPECT_TRUE(handle.poisoned);
    EXPECT_NE(report.find("vantorel: fault"), std::string::npos) << report;
    EXPECT_EQ(pipeline_call("next", &handle, true, true, [](Nothing&) { return 0u; }),
              uint32_t{VANTOREL_PIPELINE_POISONED});
    return std::nullopt;
  }
  EXPECT_FALSE(handle.poisoned);
  EXPECT_TRUE(report.empty()) << report;
  return status;
}

// The tables as the group's documentation gives them, by kind.
struct TableCase {
  const char* name;
  std::vector<uint32_t> expected;
  uint32_t (*lookup)(uint8_t kind);
  uint32_t (*signed_lookup)(uint8_t byte);  // nullptr: the table has no signed form
};

const TableCase kTables[] = {
    {"encoder",
     {4, 3, 5, 6, 7},
     [](uint8_t k) { return kEncoderStatus(static_cast<EncoderError>(k)); },
     [](uint8_t b) { return kEncoderStatus.signed_form(b); }},
    {"decoder",
     {4, 3, 5, 13, 14},
     [](uint8_t k) { return kDecoderStatus(static_cast<VideoDecodeError>(k)); },
     [](uint8_t b) { return kDecoderStatus.signed_form(b); }},
    {"audio decoder",
     {13, 5, 5, 5, 5, 14},
     [](uint8_t k) { return kAudioDecoderStatus(static_cast<AudioCodecError>(k)); },
     [](uint8_t b) { return kAudioDecoderStatus.signed_form(b); }},
    {"capture",
     {4, 3, 5, 6, 7, 6, 6, 11},
     [](uint8_t k) { return kCaptureStatus(static_cast<DeviceError>(k)); },
     nullptr},
};

TEST(PipelineStatusTables, EveryKindOfEveryTable) {
  for (const TableCase& table : kTables) {
    SCOPED_TRACE(table.name);
    for (std::size_t kind = 0; kind < table.expected.size(); ++kind) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(through_export([&] { return table.lookup(static_cast<uint8_t>(kind)); }),
                table.expected[kind]);
    }
  }
}

TEST(PipelineStatusTables, KindPastTheTableIsAFault) {
  for (const TableCase& table : kTables) {
    SCOPED_TRACE(table.name);
    for (int kind : {static_cast<int>(table.expected.size()), 8, 127, 128, 254, 255}) {
      SCOPED_TRACE(kind);
      EXPECT_EQ(through_export([&] { return table.lookup(static_cast<uint8_t>(kind)); }),
                std::nullopt);
    }
  }
}

// Every byte: 255 (-1) is success, 0 up to the last kind are the table's
// entries, and every other byte, 128 to 254 included (negative below -1),
// is trapped.
TEST(PipelineStatusTables, SignedFormOverEveryByte) {
  for (const TableCase& table : kTables) {
    if (table.signed_lookup == nullptr) continue;
    SCOPED_TRACE(table.name);
    for (int byte = 0; byte <= 255; ++byte) {
      SCOPED_TRACE(byte);
      std::optional<uint32_t> expected;
      if (byte == 255) {
        expected = VANTOREL_PIPELINE_OK;
      } else if (static_cast<std::size_t>(byte) < table.expected.size()) {
        expected = table.expected[static_cast<std::size_t>(byte)];
      }
      EXPECT_EQ(through_export([&] { return table.signed_lookup(static_cast<uint8_t>(byte)); }),
                expected);
    }
  }
}

TEST(PipelineStatusTables, OutcomeValuesGoThroughTheSignedForm) {
  using Outcome = std::expected<void, EncoderError>;
  EXPECT_EQ(kEncoderStatus.signed_form(Outcome{}), 0u);
  EXPECT_EQ(kEncoderStatus.signed_form(Outcome{std::unexpect, EncoderError::Closed}), 7u);
  EXPECT_EQ(kDecoderStatus.signed_form(std::expected<void, VideoDecodeError>{
                std::unexpect, VideoDecodeError::BackendFailure}),
            13u);
  EXPECT_EQ(kAudioDecoderStatus.signed_form(
                std::expected<void, AudioCodecError>{std::unexpect, AudioCodecError::Flushed}),
            14u);
  EXPECT_EQ(
      through_export([] {
        return kEncoderStatus.signed_form(Outcome{std::unexpect, static_cast<EncoderError>(5)});
      }),
      std::nullopt);
}

TEST(PipelineStatusTables, EncodeSessionErrors) {
  struct Case {
    uint8_t tag;
    uint8_t kind;
    std::optional<uint32_t> status;  // nullopt: trapped as a fault
  };
  const Case cases[] = {
      // The encoder's kinds through the encoder table.
      {5, 0, 4},
      {5, 1, 3},
      {5, 2, 5},
      {5, 3, 6},
      {5, 4, 7},
      {5, 5, std::nullopt},
      // The muxer's: duplicate, unknown track and an oversized sample as
      // muxer errors 0 to 2; an unsupported codec and an invalid track
      // description as the group's own codes.
      {6, 0, 8},
      {6, 1, 9},
      {6, 2, 10},
      {6, 3, 4},
      {6, 4, 5},
      {6, 5, std::nullopt},
      {6, 255, std::nullopt},
      // Any other tag is another error of the session, whatever its kind.
      {0, 0, 11},
      {4, 9, 11},
      {7, 0, 11},
      {254, 3, 11},
      {255, 255, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << int{c.tag} << " kind " << int{c.kind});
    EXPECT_EQ(through_export([&] { return encode_session_status({c.tag, c.kind}); }), c.status);
  }
  EXPECT_EQ(encode_session_status(EncodeSessionError::encoder(EncoderError::NotAvailable)), 3u);
  EXPECT_EQ(encode_session_status(EncodeSessionError::muxer(Mp4MuxError::UnknownTrack)), 9u);
}

// A handle without a mark answers the fault and stays usable.
TEST(PipelineStatusTables, FaultLeavesAnUnmarkedHandleUsable) {
  UnmarkedHandle handle;
  testing::internal::CaptureStderr();
  EXPECT_EQ(pipeline_call("lookup", &handle, true, true,
                          [](Nothing&) { return kEncoderStatus.signed_form(uint8_t{200}); }),
            uint32_t{VANTOREL_PIPELINE_FAULT});
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(pipeline_call("next", &handle, true, true,
                          [](Nothing&) { return kEncoderStatus.signed_form(uint8_t{3}); }),
            6u);
}

}  // namespace
}  // namespace vantorel::capi
