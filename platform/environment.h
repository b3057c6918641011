// Environment variables, host name and user identity, behind an interface that tests replace.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace vandu::platform {

class Environment {
 public:
  virtual ~Environment() = default;
  // The variable's value; none when it is unset. A set but empty variable gives "".
  virtual std::optional<std::string> get(std::string_view name) const = 0;
  // The home folder from the password database (used when HOME is unset).
  virtual std::optional<std::string> home_from_passwd() const = 0;
  virtual unsigned user_id() const = 0;
};

// The real process environment.
const Environment& process_environment();

// An environment that holds its own variables, for tests. The user id and the password
// database's home are those of the real process unless set.
class FakeEnvironment : public Environment {
 public:
  FakeEnvironment& set(std::string name, std::string value);
  FakeEnvironment& unset(const std::string& name);
  FakeEnvironment& set_passwd_home(std::optional<std::string> home);
  FakeEnvironment& set_user_id(unsigned uid);

  std::optional<std::string> get(std::string_view name) const override;
  std::optional<std::string> home_from_passwd() const override;
  unsigned user_id() const override;

 private:
  std::map<std::string, std::string, std::less<>> vars_;
  std::optional<std::optional<std::string>> passwd_home_;
  std::optional<unsigned> user_id_;
};

// The computer's host name as the operating system reports it (gethostname); none when it
// cannot be read or is empty.
std::optional<std::string> host_name();

}  // namespace vandu::platform
