// Thread start-up: naming and the catch-all that turns an escaped exception into a log line.
#include "platform/thread.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>

#include <exception>
#include <system_error>

#include "platform/internal_error.h"

namespace vandu::platform {

namespace {

// The kernel keeps 15 bytes of a thread's name plus the terminating zero.
constexpr size_t kThreadNameMax = 15;

void report(const PanicLog& log, std::string_view what) {
  if (log) {
    log(fmt::format("internal error (panic): {}", what));
  }
}

}  // namespace

std::thread spawn_thread(std::string name, std::function<void()> body, PanicLog log) {
  name.resize(std::min(name.size(), kThreadNameMax));
  try {
    return std::thread([name = std::move(name), body = std::move(body), log = std::move(log)]() {
      pthread_setname_np(pthread_self(), name.c_str());
      run_guarded(body, log);
    });
  } catch (const std::system_error& e) {
    throw InternalError(fmt::format("starting a thread cannot fail here: {}", e.what()));
  }
}

bool run_guarded(std::function<void()> body, const PanicLog& log) {
  try {
    body();
    return true;
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation unwinds through here and must not be stopped
  } catch (const std::exception& e) {
    report(log, e.what());
  } catch (...) {
    report(log, "unknown");
  }
  return false;
}

}  // namespace vandu::platform
