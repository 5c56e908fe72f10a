// The shapes every pipeline export follows, driven through stand-in handles
// of each kind the group has: an interface object with a poisoned mark (as
// the decode session), one without (as the encoders, under both C names),
// and an object held inside a marked handle (as the Opus decoder).
#include "capi/pipeline/pipeline_call.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "capi/pipeline/pipeline_records.h"
#include "common/packet.h"

namespace vantorel::capi {
namespace {

// Counts what happens to it; can be told to fault while releasing.
struct Log {
  // Raised only by a work callback that actually reaches the object. A call that a check rejects
  // leaves it unchanged, so the tests can tell a refused call from one that ran.
  int work = 0;
  // Counts calls to release() on the object. It is kept apart from destroyed because an open that
  // faults destroys its object without releasing it.
  int releases = 0;
  // Counts destructor runs. The tests compare it with releases to see whether an object was
  // released before it was freed.
  int destroyed = 0;
};

// A codec that reports into a Log the test owns. The counts stay readable after pipeline_close or
// a failed open has deleted the object.
class StandInCodec : public CodecObject {
 public:
  // Only FaultWhileReleasingIsDropped passes true. Every other test gets a release that returns
  // normally.
  StandInCodec(Log& log, bool fault_on_release = false)
      : log_(log), fault_on_release_(fault_on_release) {}
  ~StandInCodec() override { ++log_.destroyed; }
  void release() override {
    ++log_.releases;
    // The count is raised before the fault, so a test can see that release ran even when it
    // faulted.
    if (fault_on_release_) raise_fault("release failed");
  }
  Log& log() { return log_; }

 private:
  // Held by reference, so the test's Log must outlive every StandInCodec built on it.
  Log& log_;
  bool fault_on_release_;
};

// A handle type with a poisoned mark, holding its codec through a unique_ptr. The tests set and
// read its poisoned field directly.
struct StandInDecodeSession : Handle<std::unique_ptr<StandInCodec>> {
  using Handle::Handle;
};
using StandInEncoder = InterfaceHandle<StandInCodec>;

// An object held inside the handle with a release of its own.
struct HeldObject {
  // Can be null, as in OptionalItems. That session is never closed, so its release, which would
  // dereference this pointer, never runs.
  Log* log;
  void release() { ++log->releases; }
};
// A marked handle that holds its object by value rather than by pointer. pipeline_close is
// expected to call HeldObject::release itself.
struct StandInOpusSession : Handle<HeldObject> {
  using Handle::Handle;
};

// pointers_ok and data_ok stand in for an export's own argument checks. The generic callback uses
// object-> so it works on the unique_ptr inside both handle kinds, and it returns OK only when it
// runs.
uint32_t work_on(auto* handle, bool pointers_ok = true, bool data_ok = true) {
  return pipeline_call("work", handle, pointers_ok, data_ok, [](auto& object) {
    ++object->log().work;
    return uint32_t{VANTOREL_PIPELINE_OK};
  });
}

// Routes anything written to stderr while run executes into the returned string. Fault reports
// then stay out of the test output and can be searched.
std::string captured_stderr_of(auto run) {
  testing::internal::CaptureStderr();
  run();
  return testing::internal::GetCapturedStderr();
}

TEST(PipelineCall, ChecksInTheOrderOfTheGroup) {
  Log log;
  StandInDecodeSession session(std::make_unique<StandInCodec>(log));
  EXPECT_EQ(work_on(static_cast<StandInDecodeSession*>(nullptr)), 1u);
  EXPECT_EQ(work_on(&session, false, true), 1u);
  // On a handle that is not poisoned, a failed data check answers 1, the same as a NULL pointer.
  // The two are told apart only once the mark is set below.
  EXPECT_EQ(work_on(&session, true, false), 1u);
  EXPECT_EQ(work_on(&session), 0u);
  // Only the one call that passed every check reached the callback.
  EXPECT_EQ(log.work, 1);

  session.poisoned = true;  // as a trapped fault leaves it
  EXPECT_EQ(work_on(static_cast<StandInDecodeSession*>(nullptr)), 1u);
  EXPECT_EQ(work_on(&session, false, false), 1u);  // NULL pointers before the mark
  EXPECT_EQ(work_on(&session, true, false), 2u);   // the mark before the data
  // A poisoned handle refuses even a call whose checks all pass, so the callback never runs and
  // work stays at 1.
  EXPECT_EQ(work_on(&session), 2u);
  EXPECT_EQ(log.work, 1);
}

TEST(PipelineCall, FaultPoisonsAMarkedHandleOnly) {
  // The return type has to be spelled out because the body never returns. raise_fault leaves it
  // after work has already been counted.
  auto faulting = [](auto& object) -> uint32_t {
    ++object->log().work;
    raise_fault("broken invariant");
  };
  Log marked_log;
  StandInDecodeSession session(std::make_unique<StandInCodec>(marked_log));
  // The trapped fault is answered with 12. Its report on stderr is captured and thrown away.
  captured_stderr_of(
      [&] { EXPECT_EQ(pipeline_call("work", &session, true, true, faulting), 12u); });
  EXPECT_TRUE(session.poisoned);
  // The mark left by the fault now refuses the next call with 2 before the callback runs.
  EXPECT_EQ(work_on(&session), 2u);

  Log unmarked_log;
  StandInEncoder encoder(std::make_unique<StandInCodec>(unmarked_log));
  captured_stderr_of(
      [&] { EXPECT_EQ(pipeline_call("work", &encoder, true, true, faulting), 12u); });
  // An unmarked handle answers the same fault with 12 but stays usable. Work reaches 2: one from
  // the faulting call and one from this call.
  EXPECT_EQ(work_on(&encoder), 0u);
  EXPECT_EQ(unmarked_log.work, 2);
}

TEST(PipelineOpen, WritesTheHandleOnlyOnSuccess) {
  using Opened = std::expected<std::unique_ptr<StandInDecodeSession>, uint32_t>;
  const int config = 1;
  Log log;
  auto make = [&](const int&) -> Opened {
    return std::make_unique<StandInDecodeSession>(std::make_unique<StandInCodec>(log));
  };
  // Never dereferenced. It is compared afterwards to prove the rejected calls did not write
  // through out.
  auto* const sentinel = reinterpret_cast<StandInDecodeSession*>(uintptr_t{0x10});

  StandInDecodeSession* out = sentinel;
  EXPECT_EQ(pipeline_open("open", static_cast<const int*>(nullptr), &out, make), 1u);
  EXPECT_EQ(out, sentinel);  // nothing written
  EXPECT_EQ(pipeline_open("open", &config, static_cast<StandInDecodeSession**>(nullptr), make), 1u);

  // A status the maker reports is passed through unchanged (5 here). Unlike the NULL-argument
  // rejections, out is then set to nullptr.
  EXPECT_EQ(pipeline_open("open", &config, &out,
                          [](const int&) -> Opened { return std::unexpected(5u); }),
            5u);
  EXPECT_EQ(out, nullptr);

  out = sentinel;
  captured_stderr_of([&] {
    EXPECT_EQ(pipeline_open("open", &config, &out,
                            [&](const int&) -> Opened {
                              // Taken over, then a fault: released as it unwinds.
                              auto taken = std::make_unique<StandInCodec>(log);
                              // The unwinding destroys taken without calling release. Hence
                              // destroyed becomes 1 while releases stays 0.
                              raise_fault("open failed");
                            }),
              12u);
  });
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(log.destroyed, 1);

  // The returned handle starts unpoisoned.
  EXPECT_EQ(pipeline_open("open", &config, &out, make), 0u);
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->poisoned);
  // Close releases the object and then frees it. releases becomes 1, and destroyed becomes 2
  // because it also counts the object from the faulting open.
  pipeline_close("close", out);
  EXPECT_EQ(log.releases, 1);
  EXPECT_EQ(log.destroyed, 2);
}

// Both encoder C handles are one handle type, released by one close.
TEST(PipelineOpen, EncoderHandlesUnderBothCNames) {
  using Opened = std::expected<std::unique_ptr<EncoderHandle>, uint32_t>;
  Log log;
  auto make = [&](const int&) -> Opened {
    // One maker serves both C handle types, since pipeline_open stores the same EncoderHandle
    // under either name.
    return std::make_unique<EncoderHandle>(std::make_unique<StandInCodec>(log));
  };
  const int config = 0;
  vantorel_auto_encoder* video = nullptr;
  vantorel_audio_encode_session* audio = nullptr;
  ASSERT_EQ(pipeline_open("open", &config, &video, make), 0u);
  ASSERT_EQ(pipeline_open("open", &config, &audio, make), 0u);
  EXPECT_EQ(pipeline_call("work", encoder_handle(audio), true, true,
                          [](std::unique_ptr<CodecObject>& object) {
                            ++static_cast<StandInCodec&>(*object).log().work;
                            return 0u;
                          }),
            0u);
  EXPECT_EQ(log.work, 1);
  pipeline_close("close", encoder_handle(video));
  pipeline_close("close", encoder_handle(audio));
  // Each close releases and destroys its own object, giving two of each.
  EXPECT_EQ(log.releases, 2);
  EXPECT_EQ(log.destroyed, 2);
}

TEST(PipelinePoll, NothingAnItemAFailureAndAFault) {
  using Polled = std::expected<std::optional<Packet>, uint32_t>;
  Log log;
  StandInDecodeSession session(std::make_unique<StandInCodec>(log));
  // Zeroed, then given a pts of 77, so a call that must not write the record can be detected.
  vantorel_pipeline_ffi_packet record{};
  record.pts = 77;
  bool ready = true;
  // When empty, poll raises a fault; otherwise it returns the value stored here. Each phase of the
  // test sets it before polling.
  std::optional<Polled> next;
  auto poll = [&](auto&) -> Polled {
    if (!next) raise_fault("queue broken");
    return *next;
  };
  // Adapts pipeline_packet_copy_out to the shape pipeline_poll expects for moving an item into the
  // C record.
  auto copy_out = [](Packet&& p, vantorel_pipeline_ffi_packet& r) {
    pipeline_packet_copy_out(std::move(p), r);
  };
  auto poll_once = [&](StandInDecodeSession* h, vantorel_pipeline_ffi_packet* r, bool* flag) {
    return pipeline_poll("poll", h, r, flag, poll, copy_out);
  };

  // With nothing to return, each NULL argument alone is refused with 1, and ready is left as it
  // was.
  next = Polled{std::nullopt};
  EXPECT_EQ(poll_once(nullptr, &record, &ready), 1u);
  EXPECT_EQ(poll_once(&session, nullptr, &ready), 1u);
  EXPECT_EQ(poll_once(&session, &record, nullptr), 1u);
  EXPECT_TRUE(ready);

  // An empty poll answers 0 and clears ready, but never touches the record.
  EXPECT_EQ(poll_once(&session, &record, &ready), 0u);
  EXPECT_FALSE(ready);
  EXPECT_EQ(record.pts, 77);  // untouched

  ready = true;
  // A failure status from the component (13) is returned as is, leaving both ready and the record
  // untouched.
  next = Polled{std::unexpect, 13u};
  EXPECT_EQ(poll_once(&session, &record, &ready), 13u);
  EXPECT_TRUE(ready);  // untouched
  EXPECT_EQ(record.pts, 77);

  Packet packet;
  packet.pts = 960;
  packet.payload = SharedBytes::copy_of(std::span<const uint8_t>(std::array<uint8_t, 3>{1, 2, 3}));
  // An item sets ready and copies pts and a fresh three-byte payload into the record. That copy
  // must be freed with vantorel_pipeline_ffi_packet_free.
  next = Polled{packet};
  EXPECT_EQ(poll_once(&session, &record, &ready), 0u);
  EXPECT_TRUE(ready);
  EXPECT_EQ(record.pts, 960);
  ASSERT_EQ(record.size, 3u);
  EXPECT_EQ(record.data[2], 3);
  vantorel_pipeline_ffi_packet_free(&record);

  // An empty next makes poll fault. That answers 12 and poisons the session, so the following
  // valid poll is refused with 2 and ready is untouched.
  next.reset();
  captured_stderr_of([&] { EXPECT_EQ(poll_once(&session, &record, &ready), 12u); });
  EXPECT_TRUE(session.poisoned);
  next = Polled{std::nullopt};
  ready = true;
  EXPECT_EQ(poll_once(&session, &record, &ready), 2u);
  EXPECT_TRUE(ready);
}

// A plain optional from the component: no failure to report.
TEST(PipelinePoll, OptionalItems) {
  StandInOpusSession session(HeldObject{nullptr});
  vantorel_pipeline_ffi_packet record{};
  bool ready = false;
  int polls = 0;
  // A component returning a plain optional has no failure to report. The first poll yields an item
  // with pts 5, and every later poll yields nothing.
  auto poll = [&](HeldObject&) -> std::optional<Packet> {
    if (++polls == 1) return Packet{.pts = 5};
    return std::nullopt;
  };
  auto copy_out = [](Packet&& p, vantorel_pipeline_ffi_packet& r) {
    pipeline_packet_copy_out(std::move(p), r);
  };
  EXPECT_EQ(pipeline_poll("poll", &session, &record, &ready, poll, copy_out), 0u);
  EXPECT_TRUE(ready);
  EXPECT_EQ(record.pts, 5);
  EXPECT_EQ(record.data, nullptr);  // an empty payload is NULL
  EXPECT_EQ(pipeline_poll("poll", &session, &record, &ready, poll, copy_out), 0u);
  EXPECT_FALSE(ready);
}

TEST(PipelineClose, ReleasesWhateverTheMarkSays) {
  // A NULL handle of either kind is accepted by close with no effect.
  pipeline_close("close", static_cast<StandInDecodeSession*>(nullptr));
  pipeline_close("close", static_cast<StandInEncoder*>(nullptr));

  Log log;
  // Allocated with new because pipeline_close frees the handle. A poisoned handle is still
  // released and destroyed.
  auto* poisoned = new StandInDecodeSession(std::make_unique<StandInCodec>(log));
  poisoned->poisoned = true;
  pipeline_close("close", poisoned);
  EXPECT_EQ(log.releases, 1);
  EXPECT_EQ(log.destroyed, 1);

  Log held_log;
  // For an object held by value, close calls the object's own release.
  auto* held = new StandInOpusSession(HeldObject{&held_log});
  pipeline_close("close", held);
  EXPECT_EQ(held_log.releases, 1);
}

// A fault while releasing is reported and dropped; the object and the
// handle are freed all the same (the leak check would see them otherwise).
TEST(PipelineClose, FaultWhileReleasingIsDropped) {
  Log log;
  auto* encoder = new StandInEncoder(std::make_unique<StandInCodec>(log, true));
  const std::string report = captured_stderr_of([&] { pipeline_close("close", encoder); });
  // The release fault's message reaches stderr even though close returns nothing.
  EXPECT_NE(report.find("release failed"), std::string::npos) << report;
  EXPECT_EQ(log.releases, 1);
  EXPECT_EQ(log.destroyed, 1);
}

}  // namespace
}  // namespace vantorel::capi
