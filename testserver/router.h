// A table of endpoints: method, path pattern, who may call it, and the handler.
//
// Patterns are regular expressions over the whole decoded path; their capture groups (node
// identifiers, chunk indexes) reach the handler as `params`. The first route that matches
// method and path wins.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/reply.h"

namespace vandu::testserver {

enum class Access {
  Public,  // no token needed (sign-in, test controls, transfer addresses that check themselves)
  Bearer,  // a live token of an account that is not suspended
};

struct Call {
  const httplib::Request& request;
  std::vector<std::string> params;
  // Bearer routes only: the signed-in account's e-mail address and the key of the token used.
  std::string email;
  std::string token_key;
};

using Handler = std::function<Outcome(const Call& call)>;

// A chunk index or a cursor from a path or query: decimal digits only, fitting in 64 bits.
std::optional<std::uint64_t> decimal_param(std::string_view text);

struct Route {
  std::string method;
  std::regex pattern;
  Access access = Access::Public;
  Handler handler;
};

class Router {
 public:
  struct Match {
    const Route* route = nullptr;
    std::vector<std::string> params;
  };

  void add(std::string method, const std::string& pattern, Access access, Handler handler);
  std::optional<Match> find(std::string_view method, const std::string& path) const;

 private:
  std::vector<Route> routes_;
};

}  // namespace vandu::testserver
