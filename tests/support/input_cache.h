// Test inputs that tools make (ffmpeg's encodes, and what ffmpeg reads out
// of files) are made once per test run and shared by every test process of
// the run, through a cache folder.
//
// CTest names the folder in VANTOREL_TEST_INPUTS; it empties it before a run
// and removes it after. Each entry is named by a hash of its recipe (the
// tool's command line, its version, and the bytes of the files it reads).
// The first process that needs an entry makes it while it holds the entry's
// lock, under a scratch name that is renamed into place once complete;
// another process needing it meanwhile waits on the lock, then reads the
// finished entry. Run without VANTOREL_TEST_INPUTS (the test program started
// by hand), a process keeps its entries in a temporary folder of its own,
// removed when it ends.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace vantorel::test {

// Writes an entry (a file, or a folder with files in it) at the path given.
using MakeEntry = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;

// The entry for `recipe`, made by `make` unless the run has it already. The
// entry's path ends in `extension` (such as ".h264"; tools choose formats by
// it), and so does the scratch path `make` writes.
std::expected<std::filesystem::path, std::string> cached_entry(std::string_view recipe,
                                                               std::string_view extension,
                                                               const MakeEntry& make);

// The file ffmpeg writes when run with `args` followed by an output path
// ending in `extension`, made once per run. `args` read no file: they name
// generated sources only (lavfi's testsrc2, sine, ...).
std::expected<std::filesystem::path, std::string> ffmpeg_made(std::span<const std::string> args,
                                                              std::string_view extension);

// A recipe part that stands for the file at `path`: a hash of its bytes and
// its extension (by which ffmpeg may pick its format).
std::expected<std::string, std::string> file_recipe(const std::filesystem::path& path);

// What `ffmpeg -version` prints, for recipes of entries ffmpeg makes.
const std::string& ffmpeg_version();

}  // namespace vantorel::test
