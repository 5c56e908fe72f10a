// The microphone against a real PipeWire server: a private session per test
// suite (tests/support/pipewire_session.h) with a virtual source, into which
// pw-play feeds a known float WAV. Everything goes through the C interface
// except the PipeWire device-id target, which the C open cannot name.
#include "device/pipewire_microphone.h"

#include <gtest/gtest.h>
#include <pipewire/pipewire.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "support/ffmpeg.h"
#include "support/leak_check.h"
#include "support/pipewire_session.h"
#include "vantorel/container.h"
#include "vantorel/device.h"

namespace vantorel::test {
namespace {

using namespace std::chrono_literals;
constexpr std::string_view kWorker = PipewireMicrophone::kThreadName;

// What a poll handed out, kept for the checks.
struct Polled {
  int64_t pts, duration;
  uint32_t sample_rate;
  uint16_t channels;
  std::vector<uint8_t> bytes;
};

struct Capture {
  vantorel_audio_capture* handle = nullptr;
  std::vector<Polled> frames;

  ~Capture() { vantorel_audio_capture_close(handle); }

  // Takes every queued frame; answers the poll's status.
  uint32_t drain() {
    for (;;) {
      vantorel_audio_frame frame{};
      bool has = false;
      const uint32_t status = vantorel_audio_capture_poll_frame(handle, &frame, &has);
      if (status != 0 || !has) return status;
      frames.push_back({frame.pts, frame.duration, frame.sample_rate, frame.channels,
                        std::vector<uint8_t>(frame.data, frame.data + frame.size)});
      vantorel_audio_frame_free(&frame);
    }
  }

  std::vector<uint8_t> all_bytes() const {
    std::vector<uint8_t> all;
    for (const auto& f : frames) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    return all;
  }
};

uint32_t open_default(vantorel_audio_capture** out) {
  const auto config = vantorel_audio_capture_config_microphone(1, 48000);
  return vantorel_audio_capture_open(&config, out);
}

// Every frame follows the one before it without a gap, from pts 0, and
// holds exactly `duration` whole sample frames of the negotiated layout.
void expect_contiguous(const std::vector<Polled>& frames, int64_t first_pts, uint32_t rate,
                       uint16_t channels) {
  int64_t next = first_pts;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto& f = frames[i];
    ASSERT_EQ(f.pts, next) << "frame " << i;
    ASSERT_GT(f.duration, 0) << "frame " << i;
    ASSERT_EQ(f.bytes.size(), static_cast<size_t>(f.duration) * channels * 4) << "frame " << i;
    ASSERT_EQ(f.sample_rate, rate);
    ASSERT_EQ(f.channels, channels);
    next = f.pts + f.duration;
  }
}

// The silence before the content: the player starts as soon as its first
// output is linked, and the other links must follow within this time.
constexpr auto kLead = 1s;

// A float WAV of `frames` distinct non-zero samples per channel, written
// with the library's WAV muxer, after kLead of silence. Zeros follow up to
// whole quanta plus one more (pw-play drops a last partial quantum).
// Answers the non-zero samples.
std::vector<uint8_t> write_content(const std::filesystem::path& path, size_t frames,
                                   uint16_t channels, uint32_t rate, size_t quantum) {
  std::vector<float> samples(frames * channels);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = 0.25f + 0.5f * std::sin(0.001f * static_cast<float>(i * i % 100003));
  }
  std::vector<uint8_t> content(samples.size() * 4);
  std::memcpy(content.data(), samples.data(), content.size());
  const size_t lead = rate * std::chrono::seconds(kLead).count();
  const size_t padded = ((lead + frames) / quantum + 2) * quantum;
  std::vector<uint8_t> pcm(lead * channels * 4, 0);
  pcm.insert(pcm.end(), content.begin(), content.end());
  pcm.resize(padded * channels * 4, 0);

  const vantorel_wav_format format{
      .sample_format = 1, .channels = channels, .sample_rate = rate, .bits_per_sample = 32};
  vantorel_wav_muxer* muxer = vantorel_wav_muxer_create_with_format(&format);
  vantorel_packet packet{};
  packet.data = pcm.data();
  packet.size = pcm.size();
  EXPECT_EQ(vantorel_wav_muxer_push_packet(muxer, &packet), VANTOREL_CONTAINER_OK);
  uint8_t* file = nullptr;
  size_t length = 0;
  EXPECT_EQ(vantorel_wav_muxer_finish(muxer, &file, &length), VANTOREL_CONTAINER_OK);
  vantorel_wav_muxer_close(muxer);
  EXPECT_TRUE(write_file(path, {file, length}).has_value());
  vantorel_buffer_free(file, length);
  return content;
}

bool contains(const std::vector<uint8_t>& haystack, const std::vector<uint8_t>& needle) {
  return std::search(haystack.begin(), haystack.end(),
                     std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) !=
         haystack.end();
}

// For a failure message: how much of `needle` follows its first 8 bytes
// where they first occur in `haystack`.
std::string partial_match(const std::vector<uint8_t>& haystack,
                          const std::vector<uint8_t>& needle) {
  const auto at = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.begin() + 8);
  if (at == haystack.end()) return "the content's first sample frame never arrived";
  const auto [h, n] = std::mismatch(at, haystack.end(), needle.begin(), needle.end());
  return "the content's first " + std::to_string(n - needle.begin()) + " of " +
         std::to_string(needle.size()) + " bytes arrived, from byte " +
         std::to_string(at - haystack.begin()) + " of " + std::to_string(haystack.size());
}

// The session of a suite, started once for all its tests.
class SessionSuite : public testing::Test {
 protected:
  static void start(const PipewireSessionOptions& options) {
    session_ = PipewireSession::start(options, why_);
    if (session_) {
      session_->use();
      // libpipewire keeps a descriptor open from its first initialisation
      // on: initialise it first, so that descriptor sets compare.
      pw_init(nullptr, nullptr);
    }
  }
  static void TearDownTestSuite() { session_.reset(); }
  void SetUp() override { ASSERT_TRUE(session_) << why_; }

  static std::unique_ptr<PipewireSession> session_;
  static std::string why_;
};
std::unique_ptr<PipewireSession> SessionSuite::session_;
std::string SessionSuite::why_;

class PipewireMicrophoneTest : public SessionSuite {
 protected:
  static void SetUpTestSuite() { start({}); }

  // Plays a known file into the virtual source while `captures` poll every
  // few milliseconds, until each has received all of it, bit for bit; the
  // captures' pts must stay gapless throughout. Two things outside the
  // captures can spoil a playing, and both are seen: the server losing a
  // graph cycle (an xrun: a loaded machine ran the player, the server or a
  // client's data thread too late), which no capture could make up for; and
  // the player's last link coming later than kLead after its first. A
  // spoiled playing is played again, up to five in all; one spoiled by
  // neither must bring the whole file to every capture.
  void capture_content(std::vector<Capture*> captures) {
    TempDir dir;
    const auto content = write_content(dir.file("content.wav"), 24000, 2, 48000, 1024);
    // A thread of their own drains the captures all along: a queue left
    // unpolled for long (while the player is linked or ends, or while a
    // search runs on a loaded machine) drops its oldest frames, and the pts
    // would jump.
    std::mutex lock;
    const auto frame_count = [&](size_t i) {
      std::lock_guard guard(lock);
      return captures[i]->frames.size();
    };
    std::jthread drainer([&](std::stop_token stop) {
      while (!stop.stop_requested()) {
        {
          std::lock_guard guard(lock);
          for (Capture* c : captures) EXPECT_EQ(c->drain(), 0u);
        }
        std::this_thread::sleep_for(2ms);
      }
    });
    bool all_received = false;
    bool spoiled = true;
    for (int attempt = 0; attempt < 5 && !all_received && spoiled; ++attempt) {
      // Only this attempt's frames are searched, and only when new ones came.
      std::vector<size_t> first_frame, searched;
      std::vector<bool> received(captures.size(), false);
      for (size_t i = 0; i < captures.size(); ++i) first_frame.push_back(frame_count(i));
      searched = first_frame;
      const auto attempt_bytes = [&](size_t i) {
        std::lock_guard guard(lock);
        Capture part;
        part.frames.assign(captures[i]->frames.begin() + first_frame[i], captures[i]->frames.end());
        return part.all_bytes();
      };
      std::string why;
      std::chrono::milliseconds linking{};
      const int lost_before = session_->lost_cycles();
      const pid_t player =
          session_->play_into_test_mic(dir.file("content.wav"), {"FL", "FR"}, linking, why);
      ASSERT_GT(player, 0) << why;
      all_received = eventually(
          [&] {
            for (size_t i = 0; i < captures.size(); ++i) {
              const size_t count = frame_count(i);
              if (received[i] || count == searched[i]) continue;
              searched[i] = count;
              received[i] = contains(attempt_bytes(i), content);
            }
            return std::all_of(received.begin(), received.end(), [](bool r) { return r; });
          },
          8s);
      wait_for_process(player, 5s);
      if (all_received) break;
      const int lost = session_->lost_cycles() - lost_before;
      spoiled = lost > 0 || linking >= kLead;
      std::printf("attempt %d: %d graph cycle(s) lost, links made within %lld ms%s\n", attempt,
                  lost, static_cast<long long>(linking.count()),
                  spoiled ? ": spoiled, played again" : "");
      for (size_t i = 0; i < captures.size(); ++i) {
        if (received[i]) continue;
        std::printf("attempt %d, capture %zu: %s\n", attempt, i,
                    partial_match(attempt_bytes(i), content).c_str());
      }
    }
    drainer.request_stop();
    drainer.join();
    EXPECT_TRUE(all_received) << (spoiled ? "every playing was spoiled\n"
                                          : "a playing that nothing spoiled did not arrive whole\n")
                              << session_->log();
    for (Capture* c : captures) expect_contiguous(c->frames, 0, 48000, 2);
  }
};

// The played file's samples arrive bit for bit as one contiguous run; pts
// count sample frames from 0 without a gap; the format is the server's.
// The desktop-audio names reach the same functions.
TEST_F(PipewireMicrophoneTest, CapturesPlayedSamplesExactlyWithGaplessPts) {
  LeakCheck leaks;
  {
    Capture mic;
    ASSERT_EQ(open_default(&mic.handle), 0u);
    EXPECT_EQ(threads_named(kWorker) >= 1, true);
    uint32_t rate = 0;
    uint16_t channels = 0;
    ASSERT_EQ(vantorel_audio_capture_format(mic.handle, &rate, &channels), 0u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    rate = 0;
    channels = 0;
    ASSERT_EQ(vantorel_desktop_audio_capture_format(mic.handle, &rate, &channels), 0u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_EQ(channels, 2u);
    capture_content({&mic});
    ASSERT_FALSE(mic.frames.empty());
    vantorel_desktop_audio_frame frame{};
    bool has = false;
    ASSERT_TRUE(eventually([&] {
      return vantorel_desktop_audio_capture_poll_frame(mic.handle, &frame, &has) == 0 && has;
    }));
    EXPECT_EQ(frame.pts, mic.frames.back().pts + mic.frames.back().duration);
    vantorel_desktop_audio_frame_free(&frame);
    EXPECT_EQ(vantorel_desktop_audio_capture_close(mic.handle), 0u);
    mic.handle = nullptr;
  }
  EXPECT_TRUE(no_thread_named(kWorker));
  EXPECT_TRUE(leaks.nothing_left());
}

// Two microphones opened at once (their set-ups race in two threads) both
// receive the content; closing both leaves no worker and no descriptor.
TEST_F(PipewireMicrophoneTest, TwoMicrophonesAtOnceBothReceiveTheContent) {
  LeakCheck leaks;
  {
    Capture first, second;
    uint32_t first_status = 99, second_status = 99;
    std::thread a([&] { first_status = open_default(&first.handle); });
    std::thread b([&] { second_status = open_default(&second.handle); });
    a.join();
    b.join();
    ASSERT_EQ(first_status, 0u);
    ASSERT_EQ(second_status, 0u);
    capture_content({&first, &second});
  }
  EXPECT_TRUE(no_thread_named(kWorker));
  EXPECT_TRUE(leaks.nothing_left());
}

// Unpolled, the queue keeps the newest 64 frames and no more, however long
// nobody polls.
TEST_F(PipewireMicrophoneTest, UnpolledQueueHoldsTheNewest64Frames) {
  Capture mic;
  ASSERT_EQ(open_default(&mic.handle), 0u);
  const auto opened = std::chrono::steady_clock::now();
  for (auto wait : {2500ms, 1500ms}) {  // 1024-frame buffers: 64 of them last 1.37 s
    std::this_thread::sleep_for(wait);
    mic.frames.clear();
    const auto drain_start = std::chrono::steady_clock::now();
    ASSERT_EQ(mic.drain(), 0u);
    // Frames may still arrive while the 64 are taken: at most one per 1024
    // sample frames of the drain's time, and one more.
    const double drain_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - drain_start).count();
    ASSERT_GE(mic.frames.size(), kAudioQueueLimit);
    ASSERT_LE(mic.frames.size(),
              kAudioQueueLimit + 2 + static_cast<size_t>(drain_s * 48000 / 1024));
    expect_contiguous(mic.frames, mic.frames.front().pts, 48000, 2);
    // The newest: the last frame ends close to the samples captured so far.
    const double captured_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - opened).count();
    const auto& last = mic.frames.back();
    EXPECT_GT(static_cast<double>(last.pts + last.duration) / 48000.0, captured_s - 1.0);
  }
}

// A PipeWire device id reaches the stream as its target object.
TEST_F(PipewireMicrophoneTest, OpensANamedTargetObject) {
  auto mic = PipewireMicrophone::open(
      AudioCaptureConfig{.target = {DeviceId{DeviceId::Tag::PipeWire, "test-mic"}},
                         .time_base = {1, 1000},
                         .sample_format = kSampleFormatF32});
  ASSERT_TRUE(mic.has_value()) << static_cast<int>(mic.error());
  const StreamInfo& info = (*mic)->stream_info();
  EXPECT_EQ(info.kind, StreamKind::Audio);
  EXPECT_EQ(info.codec, Codec::Pcm);
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 2u);
  EXPECT_EQ(info.time_base, (TimeBase{1, 1000}));
  EXPECT_TRUE(eventually([&] {
    auto polled = (*mic)->poll_frame();
    return polled && polled->has_value() && (**polled).pts == 0;
  }));
  EXPECT_TRUE((*mic)->close().has_value());
  EXPECT_EQ(&(*mic)->stream_info(), &default_audio_stream_info());
  EXPECT_FALSE((*mic)->poll_frame().has_value());
}

// The CPU time of the threads carrying the worker's name while a poller
// takes frames every 10 ms, over 10 s, read from each thread's own run time
// (/proc/self/task/*/schedstat). The first is the worker itself (its loop
// and callbacks); a second is libpipewire's data thread, which inherits the
// name. Reported, not asserted (the sanitizers multiply it); no frame may
// be lost at that polling rate.
TEST_F(PipewireMicrophoneTest, WorkerCpuWithATenMillisecondPoller) {
  Capture mic;
  ASSERT_EQ(open_default(&mic.handle), 0u);
  const auto run_times = [] {
    std::map<int, double> seconds;  // by thread id
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
      std::ifstream comm(entry.path() / "comm");
      std::string name;
      std::getline(comm, name);
      if (name != kWorker.substr(0, 15)) continue;
      std::ifstream schedstat(entry.path() / "schedstat");
      double nanoseconds = 0;
      if (schedstat >> nanoseconds) {
        seconds[std::stoi(entry.path().filename().string())] = nanoseconds / 1e9;
      }
    }
    return seconds;
  };
  const auto before = run_times();
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    ASSERT_EQ(mic.drain(), 0u);
    std::this_thread::sleep_for(10ms);
  }
  const auto after = run_times();
  for (const auto& [tid, seconds] : after) {
    const auto was = before.find(tid);
    const double percent = (seconds - (was == before.end() ? 0.0 : was->second)) * 10.0;
    std::printf("thread %d \"%s\": %.2f %% of one core over 10 s\n", tid,
                std::string(kWorker).c_str(), percent);
    RecordProperty("cpu_percent_thread_" + std::to_string(tid), std::to_string(percent));
  }
  expect_contiguous(mic.frames, 0, 48000, 2);
  EXPECT_GE(mic.frames.size(), 400u);  // about 470 quanta of 1024 frames
}

class PipewireMonoMicrophoneTest : public SessionSuite {
 protected:
  static void SetUpTestSuite() {
    start({.rate = 44100, .positions = {"MONO"}, .quantum = 1024, .session_manager = true});
  }
};

TEST_F(PipewireMonoMicrophoneTest, AnswersTheServersRateAndChannelCount) {
  Capture mic;
  ASSERT_EQ(open_default(&mic.handle), 0u);
  uint32_t rate = 0;
  uint16_t channels = 0;
  ASSERT_EQ(vantorel_audio_capture_format(mic.handle, &rate, &channels), 0u);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(channels, 1u);
  ASSERT_TRUE(eventually([&] { return mic.drain() == 0 && mic.frames.size() >= 3; }));
  expect_contiguous(mic.frames, 0, 44100, 1);
}

// A server that goes away while a capture runs, killed as a crash ends it
// or stopped with its session: the frames captured before are still
// polled, then every poll, under the microphone and the desktop-audio
// names alike, answers 6 (within 3 s of the server's end). The handle is
// not poisoned, and close answers 0 and leaves no worker and no descriptor.
TEST(PipewireServerGone, CaptureEndsWithBackendFailure) {
  for (bool crash : {true, false}) {
    SCOPED_TRACE(crash ? "server killed" : "session stopped");
    std::string why;
    auto session = PipewireSession::start({}, why);
    ASSERT_TRUE(session) << why;
    session->use();
    pw_init(nullptr, nullptr);  // libpipewire's lasting descriptor, before the census
    LeakCheck leaks;
    Capture mic;
    ASSERT_EQ(open_default(&mic.handle), 0u);
    ASSERT_TRUE(eventually([&] { return mic.drain() == 0 && mic.frames.size() >= 2; }, 5s));

    if (crash) {
      session->kill_server();
    } else {
      session.reset();
    }
    const auto ended = std::chrono::steady_clock::now();
    uint32_t status = 0;
    ASSERT_TRUE(eventually([&] { return (status = mic.drain()) != 0; }, 3s))
        << "still answering 0 after 3 s";
    EXPECT_EQ(status, 6u);
    EXPECT_LT(std::chrono::steady_clock::now() - ended, 3s);
    expect_contiguous(mic.frames, 0, 48000, 2);

    vantorel_audio_frame frame{};
    frame.pts = 77;
    bool has = true;
    EXPECT_EQ(vantorel_audio_capture_poll_frame(mic.handle, &frame, &has), 6u);
    EXPECT_EQ(vantorel_desktop_audio_capture_poll_frame(mic.handle, &frame, &has), 6u);
    EXPECT_EQ(frame.pts, 77);
    EXPECT_EQ(frame.data, nullptr);
    uint32_t rate = 0;
    uint16_t channels = 0;
    EXPECT_EQ(vantorel_audio_capture_format(mic.handle, &rate, &channels), 0u);
    EXPECT_EQ(rate, 48000u);
    EXPECT_TRUE(no_thread_named(kWorker)) << "the worker tore down by itself";

    EXPECT_EQ(vantorel_audio_capture_close(mic.handle), 0u);
    mic.handle = nullptr;
    EXPECT_TRUE(no_thread_named(kWorker));
    EXPECT_TRUE(leaks.nothing_left());
  }
}

// No server at all: the connect fails at once and the open answers 6.
TEST(PipewireMicrophoneWithoutServer, AnswersBackendFailureQuickly) {
  std::string why;
  auto empty = PipewireSession::empty(why);
  ASSERT_TRUE(empty) << why;
  empty->use();
  vantorel_audio_capture* mic = nullptr;
  ASSERT_EQ(open_default(&mic), 6u);  // also starts libpipewire's lasting descriptor
  LeakCheck leaks;
  struct Case {
    uint32_t source, sample_format, expected;
  } cases[] = {
      {0, 2, 6},
      {0, 0x302, 6},  // only the low byte of the sample format is read
      {1, 2, 3},      // the source is checked before any back end is reached
  };
  for (const auto& c : cases) {
    auto config = vantorel_audio_capture_config_microphone(1, 48000);
    config.source = c.source;
    config.sample_format = c.sample_format;
    mic = reinterpret_cast<vantorel_audio_capture*>(8);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(vantorel_audio_capture_open(&config, &mic), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(mic, nullptr);
  }
  EXPECT_TRUE(no_thread_named(kWorker));
  EXPECT_TRUE(leaks.nothing_left());
}

// A server without a session manager connects the stream but never grants
// a format: the open gives up after its bound with 13 and leaves no thread.
class PipewireWithoutSessionManagerTest : public SessionSuite {
 protected:
  static void SetUpTestSuite() { start({.session_manager = false}); }
};

TEST_F(PipewireWithoutSessionManagerTest, OpenGivesUpWithinItsBound) {
  LeakCheck leaks;
  vantorel_audio_capture* mic = reinterpret_cast<vantorel_audio_capture*>(8);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(open_default(&mic), 13u);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(mic, nullptr);
  EXPECT_GE(took, PipewireMicrophone::kFormatWait);
  EXPECT_LT(took, PipewireMicrophone::kFormatWait + 3s);
  EXPECT_TRUE(no_thread_named(kWorker));
  EXPECT_TRUE(leaks.nothing_left());
}

}  // namespace
}  // namespace vantorel::test
