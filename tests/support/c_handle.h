// An owning pointer for a C handle of the library, closed through the export
// named in its type.
#pragma once

#include <memory>

namespace vantorel::test {

template <auto Close>
struct ClosedBy {
  template <typename Handle>
  void operator()(Handle* handle) const {
    Close(handle);
  }
};

template <typename Handle, auto Close>
using CHandlePtr = std::unique_ptr<Handle, ClosedBy<Close>>;

}  // namespace vantorel::test
