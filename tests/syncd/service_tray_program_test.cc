// The real vandu-syncd program with a panel: on a session bus of the test's own, with a small
// fake panel that records the tray icon, reads its menu over D-Bus and clicks it. The labels and
// states follow the service's status, a left click starts the window program beside the
// service, the start-at-sign-in tick goes back when the entry cannot be written, and "Quit
// Vandu" ends the process.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/file_probe.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_server.h"
#include "tests/syncd/fake_tray_host.h"
#include "tests/syncd/service_process.h"

namespace vandu {
namespace {

using testing::eventually_true;
using testing::FakeTrayHost;
using testing::HostMenuEntry;
using testing::ServiceProcess;
using testing::ServiceWorld;

// What a panel shows of one entry.
struct Shown {
  std::string label;
  bool enabled = true;
  int toggle_state = -1;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& shown, std::ostream* out) {
  *out << '"' << shown.label << "\" " << (shown.enabled ? "on" : "off") << " "
       << shown.toggle_state;
}

class ServiceTrayProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
    // The bus's first start forks GLib's watcher of the daemon, which must not inherit a copy of
    // the test server's threads' memory: the server starts after it.
    server_ = std::make_unique<testing::ScopedTestServer>();
    // The world passes the new bus on to the service.
    world_ = std::make_unique<ServiceWorld>(base_.path());
    ASSERT_TRUE(server_->create_account("ann@example.com", "ann's password"));
    // The service beside a stand-in window program that only leaves a mark.
    const std::filesystem::path bin = base_ / "bin";
    std::filesystem::create_directories(bin);
    program_ = bin / "vandu-syncd";
    std::filesystem::copy_file(VANDU_SYNCD_BINARY, program_);
    window_mark_ = base_ / "window-started";
    std::ofstream(bin / "vandu-ui") << "#!/bin/sh\n: > '" << window_mark_.string() << "'\n";
    std::filesystem::permissions(bin / "vandu-ui", std::filesystem::perms::owner_all);
  }
  void TearDown() override {
    service_.reset();
    host_.reset();
    server_.reset();
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::vector<Shown> shown(const std::vector<HostMenuEntry>& entries) {
    std::vector<Shown> all;
    for (const HostMenuEntry& entry : entries) {
      all.push_back(
          {entry.type == "separator" ? "-" : entry.label, entry.enabled, entry.toggle_state});
    }
    return all;
  }
  // Waits until the menu reads `expected`; the menu last read otherwise.
  std::vector<Shown> wait_for_menu(const std::string& item, const std::vector<Shown>& expected) {
    std::vector<Shown> last;
    eventually_true([&] {
      last = shown(host_->menu(item));
      return last == expected;
    });
    return last;
  }
  int id_of(const std::string& item, std::size_t position) {
    const std::vector<HostMenuEntry> entries = host_->menu(item);
    return position < entries.size() ? entries[position].id : -1;
  }
  Response ask(const Request& request) {
    auto reply = world_->ask(request);
    EXPECT_TRUE(reply);
    return reply.value_or(Response{ErrorResponse{"no answer"}});
  }

  GTestDBus* bus_ = nullptr;
  std::unique_ptr<testing::ScopedTestServer> server_;
  platform::testing::TempFolder base_;
  std::unique_ptr<ServiceWorld> world_;
  std::filesystem::path program_;
  std::filesystem::path window_mark_;
  std::unique_ptr<FakeTrayHost> host_;
  std::unique_ptr<ServiceProcess> service_;
};

TEST_F(ServiceTrayProgramTest, TheMenuFollowsTheServiceAndItsItemsReachIt) {
  host_ = std::make_unique<FakeTrayHost>();
  service_ = std::make_unique<ServiceProcess>(*world_, std::vector<std::string>{}, program_);
  const std::string item = host_->wait_for_item();
  ASSERT_FALSE(item.empty()) << testing::slurp(world_->errors());
  EXPECT_TRUE(eventually_true([&] { return world_->logged("tray icon created"); }));

  const std::vector<Shown> signed_out = {
      {"Not signed in", false},
      {"-"},
      {"Open Vandu"},
      {"Open Vandu folder", false},
      {"Open Vandu on the web"},
      {"-"},
      {"Sync now", false},
      {"Pause syncing", false},
      {"Start Vandu when I sign in", true, 0},
      {"-"},
      {"Quit Vandu"},
  };
  EXPECT_EQ(wait_for_menu(item, signed_out), signed_out);

  ASSERT_EQ(response_text(ask(LoginRequest(server_->base_url(), "ann@example.com", "ann's password",
                                           std::nullopt, false))),
            response_text(OkResponse{}));
  const std::filesystem::path folder = world_->home() / "Vandu";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(response_text(ask(MountRequest{folder.string(), SyncMode::Sync, {}, false, true})),
            response_text(OkResponse{}));
  EXPECT_TRUE(eventually_true([&] {
    const auto entries = host_->menu(item);
    return entries.size() == 11 && entries[0].label.starts_with("ann@example.com - ") &&
           entries[3].enabled && entries[6].enabled && entries[7].enabled;
  }));

  // Pausing from the menu pauses the service.
  ASSERT_TRUE(host_->click(item, id_of(item, 7)));
  EXPECT_TRUE(eventually_true([&] {
    const Response reply = ask(StatusRequest{});
    return std::holds_alternative<DaemonStatus>(reply) && std::get<DaemonStatus>(reply).paused;
  }));
  EXPECT_TRUE(eventually_true([&] {
    const auto entries = host_->menu(item);
    return entries.size() == 11 && entries[0].label == "ann@example.com - paused" &&
           entries[7].label == "Resume syncing" && !entries[6].enabled;
  }));
  EXPECT_TRUE(world_->logged("syncing paused from the tray"));

  // A left click starts the window program beside the service.
  ASSERT_TRUE(host_->call_item(item, "Activate"));
  EXPECT_TRUE(eventually_true([&] { return std::filesystem::exists(window_mark_); }));

  // The start-at-sign-in tick goes back when the entry cannot be written.
  std::ofstream(world_->config() / "autostart") << "a file where the folder would be";
  ASSERT_TRUE(host_->click(item, id_of(item, 8)));
  EXPECT_TRUE(eventually_true([&] {
    return world_->log_text().find("] could not change start at sign-in: ") != std::string::npos;
  }));
  EXPECT_TRUE(eventually_true([&] {
    const auto entries = host_->menu(item);
    return entries.size() == 11 && entries[8].toggle_state == 0;
  }));

  // Quit ends the process.
  ASSERT_TRUE(host_->click(item, id_of(item, 10)));
  EXPECT_EQ(service_->wait(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(world_->logged("shutting down"));
}

}  // namespace
}  // namespace vandu
