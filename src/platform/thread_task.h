// Work handed to a thread of its own where the caller may use one.
#pragma once

#include <future>
#include <system_error>
#include <type_traits>
#include <utility>

namespace platform {

// `task` started on a thread of its own; an empty future, `task` not run,
// when `allowed` is false or no thread can be had, for the caller to run it
// itself.
template <typename F>
std::future<std::invoke_result_t<F>> StartOnThread(bool allowed, F&& task) {
  if (!allowed) return {};
  try {
    return std::async(std::launch::async, std::forward<F>(task));
  } catch (const std::system_error&) {
    return {};
  }
}

}  // namespace platform
