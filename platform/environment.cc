// The process environment, the password database and the host name.
#include "platform/environment.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

namespace vandu::platform {

namespace {

// Holds no state: each answer is asked for again, so a variable changed during the run is seen.
class ProcessEnvironment : public Environment {
 public:
  std::optional<std::string> get(std::string_view name) const override {
    // getenv needs a terminated string, which a view does not promise. The value is copied out
    // below because later changes to the environment may overwrite it.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
      return std::nullopt;
    }
    return std::string(value);
  }

  std::optional<std::string> home_from_passwd() const override {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    for (;;) {
      passwd entry{};
      passwd* found = nullptr;
      int rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found);
      // The entry's strings did not fit: the buffer doubles until it reaches 1 MiB, from 16384
      // after six rounds, and then ERANGE counts as no home.
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
        return std::nullopt;
      }
      // pw_dir points into `buf`, so it is copied before the buffer goes.
      return std::string(found->pw_dir);
    }
  }

  unsigned user_id() const override { return getuid(); }
};

}  // namespace

const Environment& process_environment() {
  static const ProcessEnvironment env;
  return env;
}

FakeEnvironment& FakeEnvironment::set(std::string name, std::string value) {
  vars_.insert_or_assign(std::move(name), std::move(value));
  return *this;
}

FakeEnvironment& FakeEnvironment::unset(const std::string& name) {
  vars_.erase(name);
  return *this;
}

FakeEnvironment& FakeEnvironment::set_passwd_home(std::optional<std::string> home) {
  // Passing none still fills the outer optional: that means "the database has no home", unlike a
  // value never set, for which home_from_passwd asks the real process.
  passwd_home_ = std::move(home);
  return *this;
}

FakeEnvironment& FakeEnvironment::set_user_id(unsigned uid) {
  user_id_ = uid;
  return *this;
}

std::optional<std::string> FakeEnvironment::get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) {
    return std::nullopt;
  }
  return it->second;
}

std::optional<std::string> FakeEnvironment::home_from_passwd() const {
  if (passwd_home_) {
    return *passwd_home_;
  }
  return process_environment().home_from_passwd();
}

unsigned FakeEnvironment::user_id() const {
  return user_id_.value_or(process_environment().user_id());
}

std::optional<std::string> host_name() {
  // The array starts zeroed and its last byte is kept out of the call, so the text is terminated
  // even if gethostname fills the rest.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) {
    return std::nullopt;
  }
  std::string name(buf);
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

}  // namespace vandu::platform
