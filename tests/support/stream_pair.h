// Both ends of one local socket connection, in a temporary folder of their own, for tests of what
// travels over it.
#pragma once

#include <utility>

#include "platform/unix_socket.h"
#include "tests/support/temp_folder.h"

namespace vandu::testing {

struct StreamPair {
  StreamPair()
      : listener(*platform::UnixListener::listen(tmp / "s", tmp / "s.lock")),
        client(*platform::UnixStream::connect(tmp / "s")),
        server(std::move(**listener.accept())) {}

  platform::testing::TempFolder tmp;
  platform::UnixListener listener;
  platform::UnixStream client;
  platform::UnixStream server;
};

}  // namespace vandu::testing
