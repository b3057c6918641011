// Thread start-up: naming and the catch-all that turns an escaped exception into a log line.
#include "platform/thread.h"

#include <cxxabi.h>
#include <fmt/format.h>
#include <pthread.h>

#include <cstdlib>
#include <system_error>

#include "platform/internal_error.h"

namespace vandu::platform {

namespace {

// The kernel keeps 15 bytes of a thread's name plus the terminating zero.
constexpr size_t kThreadNameMax = 15;

void report(const PanicLog& log, std::exception_ptr thrown) {
  if (log) {
    log(fmt::format("internal error (panic): {}", panic_description(thrown)));
  }
}

// The terminate handler's log; written once before any thread starts, read only after.
PanicLog& hook_log() {
  static PanicLog log;
  return log;
}

[[noreturn]] void on_terminate() {
  const std::exception_ptr thrown = std::current_exception();
  if (hook_log()) {
    hook_log()(fmt::format(
        "internal error (panic): {}",
        thrown ? panic_description(thrown) : std::string("terminate called without an exception")));
  }
  std::abort();
}

}  // namespace

std::string panic_description(std::exception_ptr thrown) {
  if (!thrown) {
    return "unknown";
  }
  try {
    std::rethrow_exception(thrown);
  } catch (const InternalError& e) {
    const std::source_location& where = e.where();
    return fmt::format("panicked at {}:{}:{}:\n{}", where.file_name(), where.line(), where.column(),
                       e.what());
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown";
  }
}

void install_panic_hook(PanicLog log) {
  hook_log() = std::move(log);
  std::set_terminate(on_terminate);
}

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
  } catch (...) {
    report(log, std::current_exception());
  }
  return false;
}

}  // namespace vandu::platform
