#pragma once

#include <optional>
#include <tuple>

namespace tonvella {

/// The last result of a costly computation, with a copy of everything that it was computed from.
template <class Result, class... Inputs>
class Memo {
 public:
  /// Computes only if an input differs from last time. If that throws, the memo stays as it was.
  template <class Compute>
  const Result& get(const Inputs&... inputs, const Compute& compute) {
    if (!last || last->inputs != std::tie(inputs...)) last = Entry{{inputs...}, compute()};
    return last->result;
  }

 private:
  struct Entry {
    std::tuple<Inputs...> inputs;
    Result result;
  };

  std::optional<Entry> last;
};

}  // namespace tonvella
