/*
 * Makes a temporary directory of empty files named renderD128 upward. Each file's device and inode
 * are recorded, so node_of can tell which fake node a descriptor refers to. Tests can turn a node
 * into a directory or delete it, and the destructor removes the whole directory.
 */
#include "support/fake_render_nodes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace vantorel::test {

FakeRenderNodes::FakeRenderNodes(int count) {
  // mkdtemp rewrites the XXXXXX in place, so `pattern` then holds the directory's name.
  std::string pattern = (std::filesystem::temp_directory_path() / "vantorel-dri-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary render-node directory");
  }
  dir_ = pattern;
  for (int i = 0; i < count; ++i) {
    const std::string file = path(i);
    // Index i is renderD(128+i); index 2 is renderD130.
    const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    struct stat info {};
    const bool made = fd >= 0 && ::fstat(fd, &info) == 0;
    if (fd >= 0) ::close(fd);
    // The directory is removed here because a constructor that throws never reaches the
    // destructor.
    if (!made) {
      std::error_code ignored;
      std::filesystem::remove_all(dir_, ignored);
      throw std::runtime_error("cannot make " + file);
    }
    nodes_.emplace_back(info.st_dev, info.st_ino);
  }
}

FakeRenderNodes::~FakeRenderNodes() {
  if (dir_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string FakeRenderNodes::path(int index) const {
  return dir_ + "/renderD" + std::to_string(128 + index);
}

// Matches by device and inode, not by path, so any descriptor on the same file is found. Returns
// -1 when fstat fails or nothing matches.
int FakeRenderNodes::node_of(int fd) const {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  for (std::size_t i = 0; i < nodes_.size(); ++i) {
    if (nodes_[i].first == info.st_dev && nodes_[i].second == info.st_ino) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Replaces the file with a directory of the same name and records the directory's identity, so
// node_of still finds a descriptor opened on it. nodes_.at throws for an index outside the list.
void FakeRenderNodes::make_unopenable(int index) {
  const std::string file = path(index);
  ::unlink(file.c_str());
  if (::mkdir(file.c_str(), 0700) != 0) throw std::runtime_error("cannot make directory " + file);
  struct stat info {};
  ::stat(file.c_str(), &info);
  nodes_.at(static_cast<std::size_t>(index)) = {info.st_dev, info.st_ino};
}

// Calls both unlink and rmdir, so this works whether the entry is still a file or was made a
// directory; the call that does not apply fails and is ignored. The nodes_ entry is kept, so other
// indices do not shift.
void FakeRenderNodes::remove(int index) {
  const std::string file = path(index);
  ::unlink(file.c_str());
  ::rmdir(file.c_str());
}

}  // namespace vantorel::test
