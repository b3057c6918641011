// Connections: idle and half-open ones do not hold up the requests of others, and a port is
// taken again at once after a stop while another running server keeps its port to itself.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string_view>
#include <vector>

#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"

namespace vandu::testing {
namespace {

// A loopback connection to `port` that has sent `sent` and then nothing more; -1 on failure.
int connect_and_send(int port, std::string_view sent) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) {
    ADD_FAILURE() << "cannot connect to the server";
    if (fd >= 0) {
      ::close(fd);
    }
    return -1;
  }
  return fd;
}

TEST(ConnectionsTest, IdleAndHalfOpenConnectionsDoNotHoldUpARequest) {
  ScopedTestServer server;
  ASSERT_TRUE(server.create_account("idle@example.com", "pw"));
  std::vector<int> stuck;
  for (int i = 0; i < 64; ++i) {
    stuck.push_back(connect_and_send(server.port(), ""));
    stuck.push_back(connect_and_send(server.port(), "GET /api/v1/me HTTP/1.1\r\n"));
  }
  httplib::Client client(server.base_url());
  // Well beyond what the request takes, well below what it waited behind the stuck
  // connections when each of them held one of a fixed number of threads.
  client.set_connection_timeout(std::chrono::seconds(2));
  client.set_read_timeout(std::chrono::seconds(2));
  auto reply = client.Get("/api/v1/auth/params?email=idle%40example.com");
  ASSERT_TRUE(reply) << httplib::to_string(reply.error());
  EXPECT_EQ(reply->status, 200);
  for (int fd : stuck) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
}

TEST(ConnectionsTest, AStoppedServersPortIsFreeAtOnceAndARunningOnesIsNot) {
  platform::testing::TempFolder folder;
  testserver::TestServer first({.data_dir = folder / "first"});
  auto port = first.start(0);
  ASSERT_TRUE(port) << port.error();
  {
    // A connection open when the server stops leaves the server's end lingering on the port.
    httplib::Client client(first.base_url());
    ASSERT_TRUE(client.Get("/api/v1/auth/params?email=a%40example.com"));
    first.stop();
  }
  testserver::TestServer second({.data_dir = folder / "second"});
  auto again = second.start(*port);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *port);

  testserver::TestServer third({.data_dir = folder / "third"});
  EXPECT_FALSE(third.start(*port)) << "two servers never share a port";
}

}  // namespace
}  // namespace vandu::testing
