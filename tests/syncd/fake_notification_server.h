// A notification server for tests: it owns org.freedesktop.Notifications on the session bus
// that the test started and records every Notify call. It runs its own main loop on a thread
// of its own.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;
typedef struct _GDBusConnection GDBusConnection;
typedef struct _GDBusMethodInvocation GDBusMethodInvocation;

namespace vandu::testing {

struct ReceivedNotification {
  std::string app_name;
  unsigned replaces_id = 0;
  std::string app_icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::size_t hint_count = 0;
  int expire_timeout = 0;
};

class FakeNotificationServer {
 public:
  enum class Replies { Always, Never };

  // Serves with the given capabilities; returns once the name is owned.
  explicit FakeNotificationServer(std::vector<std::string> capabilities,
                                  Replies replies = Replies::Always);
  FakeNotificationServer(const FakeNotificationServer&) = delete;
  FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;
  // Releases the name and leaves the bus.
  ~FakeNotificationServer();

  std::vector<ReceivedNotification> received() const;

 private:
  void run();
  void handle(const char* method, void* parameters, GDBusMethodInvocation* invocation);

  const std::vector<std::string> capabilities_;
  const Replies replies_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::vector<GDBusMethodInvocation*> unanswered_;

  mutable std::mutex mu_;
  std::condition_variable ready_cv_;
  bool ready_ = false;
  std::vector<ReceivedNotification> received_;
  std::thread thread_;
};

}  // namespace vandu::testing
