// Every example (each examples/*.c is one program) answers --help with its
// usage on standard output and exit status 0, wherever --help stands, and a
// wrong call with the same usage on standard error and exit status 2;
// neither opens, reads, records or writes anything.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/ffmpeg.h"

namespace vantorel::test {
namespace {

#ifdef VANTOREL_EXAMPLES_BINARY_DIR

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

struct ExampleCalls {
  const char* name;
  Args valid;                     // a call that would do work (--help goes before and after it)
  std::vector<Args> wrong_calls;  // each answered with the usage
};

// Arguments with a '.' name files; the test puts them in a folder of its own.
const ExampleCalls kExamples[] = {
    {"probe",
     {"in.aac"},
     {{}, {"--bogus"}, {"a.aac", "b.aac"}, {"--key"}, {"--key", "xyz", "in.mp4"}, {"--key", "in.mp4"}}},
    {"remux",
     {"in.mp4", "out.mp4"},
     {{}, {"in.mp4"}, {"--bogus", "in.mp4", "out.mp4"}, {"in.mp4", "out.mp4", "extra.mp4"},
      {"in.mp4", "out.mp4", "--key", "xyz"}}},
    {"decode",
     {"--info", "in.mp4"},
     {{}, {"--info"}, {"--bogus", "in.mp4"}, {"in.mp4", "out.nv12", "extra.nv12"}}},
    {"record-mic",
     {"1", "out.wav"},
     {{}, {"--bogus"}, {"x", "out.wav"}, {"0", "out.wav"}, {"1", "2", "out.wav"},
      {"--seconds", "1", "out.wav"}}},
    {"record",
     {"--seconds", "1", "out.mp4"},
     {{}, {"--bogus", "out.mp4"}, {"--seconds", "0", "out.mp4"}, {"--codec", "mpeg2", "out.mp4"},
      {"a.mp4", "b.mp4"}}},
    {"snapshot",
     {"out.ppm"},
     {{"--bogus"}, {"--seconds", "0"}, {"--seconds", "x"}, {"a.ppm", "b.ppm"}}},
    {"opus-roundtrip",
     {"in.wav", "out.opus"},
     {{}, {"in.wav"}, {"in.wav", "out.opus", "extra.opus"}, {"--bogus", "in.wav", "out.opus"},
      {"--bitrate", "0", "in.wav", "out.opus"}}},
};

class ExampleUsageTest : public testing::TestWithParam<ExampleCalls> {
 protected:
  // Runs the example with `args`, file names moved into the test's folder.
  ToolOutput run(const Args& args) {
    Args placed;
    for (const auto& arg : args) {
      placed.push_back(arg.find('.') != std::string::npos ? dir_.file(arg).string() : arg);
    }
    const auto program = fs::path(VANTOREL_EXAMPLES_BINARY_DIR) / GetParam().name;
    auto ran = run_tool(program.string(), placed);
    EXPECT_TRUE(ran.has_value()) << ran.error();
    return ran.value_or(ToolOutput{});
  }

  std::string usage_line() const { return std::string("usage: ") + GetParam().name + " "; }

  TempDir dir_;
};

TEST_P(ExampleUsageTest, HelpPrintsTheUsageOnStandardOutput) {
  const Args& valid = GetParam().valid;
  std::vector<Args> calls = {{"--help"}, {"-h"}};
  calls.push_back(valid);
  calls.back().insert(calls.back().begin(), "--help");
  calls.push_back(valid);
  calls.back().push_back("--help");
  for (const auto& call : calls) {
    SCOPED_TRACE(testing::PrintToString(call));
    const ToolOutput out = run(call);
    EXPECT_EQ(out.exit_code, 0);
    EXPECT_TRUE(out.out.starts_with(usage_line())) << out.out;
    EXPECT_EQ(out.err, "");
  }
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "an example wrote a file";
}

TEST_P(ExampleUsageTest, WrongCallsPrintTheUsageOnStandardError) {
  for (const auto& call : GetParam().wrong_calls) {
    SCOPED_TRACE(testing::PrintToString(call));
    const ToolOutput out = run(call);
    EXPECT_EQ(out.exit_code, 2);
    EXPECT_NE(out.err.find(usage_line()), std::string::npos) << out.err;
    EXPECT_EQ(out.out, "");
  }
  EXPECT_TRUE(fs::is_empty(dir_.path())) << "an example wrote a file";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleUsageTest, testing::ValuesIn(kExamples),
                         [](const testing::TestParamInfo<ExampleCalls>& info) {
                           std::string name = info.param.name;
                           for (char& c : name) c = c == '-' ? '_' : c;
                           return name;
                         });

// A new example needs its calls in the table above.
TEST(ExampleUsageTableTest, CoversEveryExample) {
  std::set<std::string> in_table;
  for (const auto& example : kExamples) in_table.insert(example.name);
  std::set<std::string> examples;
  for (const auto& entry : fs::directory_iterator(VANTOREL_EXAMPLES_SOURCE_DIR)) {
    if (entry.path().extension() == ".c") examples.insert(entry.path().stem().string());
  }
  EXPECT_EQ(in_table, examples);
}

#else

TEST(ExampleUsageTableTest, CoversEveryExample) {
  GTEST_SKIP() << "the examples are not built (VANTOREL_EXAMPLES=OFF)";
}

#endif

}  // namespace
}  // namespace vantorel::test
