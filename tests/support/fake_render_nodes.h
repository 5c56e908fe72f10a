// FakeRenderNodes: a directory of empty files named like DRM render nodes,
// so the VA display probe runs for real against the stand-in VA driver.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vantorel::test {

// A temporary directory holding empty files "renderD128", "renderD129" ...
// standing in for /dev/dri. Removed with everything in it when it goes.
class FakeRenderNodes {
 public:
  explicit FakeRenderNodes(int count = 1);
  ~FakeRenderNodes();
  FakeRenderNodes(const FakeRenderNodes&) = delete;
  FakeRenderNodes& operator=(const FakeRenderNodes&) = delete;

  const std::string& dir() const { return dir_; }
  int count() const { return static_cast<int>(nodes_.size()); }
  std::string path(int index) const;  // index 0 is renderD128
  // The node index of an open descriptor of one of the files, or -1.
  int node_of(int fd) const;
  // Turns node `index` into a directory, so opening it read-write fails
  // while its name still exists.
  void make_unopenable(int index);
  // Removes node `index`'s file, so its name no longer exists.
  void remove(int index);

 private:
  std::string dir_;
  std::vector<std::pair<dev_t, ino_t>> nodes_;
};

}  // namespace vantorel::test
