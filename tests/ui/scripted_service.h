// App's outside world for tests: a request sink that keeps what was sent and lets the test
// answer each request when it likes, and a launcher that counts the service starts and keeps
// what it was asked to open.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "ui/launcher.h"
#include "ui/request_sink.h"

namespace vandu::ui::testing {

class ScriptedSink final : public RequestSink {
 public:
  void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) override {
    sent.push_back(std::move(request));
    channel = std::move(answers);
  }

  // The request sent `index`-th, as the given kind; fails the test when it is another.
  template <typename Kind>
  const Kind& request(std::size_t index) const {
    EXPECT_LT(index, sent.size());
    const Kind* kind = index < sent.size() ? std::get_if<Kind>(&sent[index].request) : nullptr;
    EXPECT_NE(kind, nullptr) << "request " << index << " is "
                             << (index < sent.size() ? request_name(sent[index].request) : "none");
    static const Kind none{};
    return kind != nullptr ? *kind : none;
  }
  template <typename Kind>
  bool last_is() const {
    return !sent.empty() && std::holds_alternative<Kind>(sent.back().request);
  }
  // How many of the requests sent are of the kind.
  template <typename Kind>
  std::size_t count() const {
    std::size_t n = 0;
    for (const auto& request : sent) {
      n += std::holds_alternative<Kind>(request.request) ? 1 : 0;
    }
    return n;
  }

  void reply(std::size_t index, Response response) {
    channel->post({sent.at(index).token, std::move(response)});
  }
  void fail(std::size_t index, std::string text) {
    channel->post({sent.at(index).token, std::unexpected(std::move(text))});
  }

  std::vector<OutgoingRequest> sent;
  std::shared_ptr<AnswerChannel> channel;
};

class CountingLauncher final : public Launcher {
 public:
  void start_service() override { ++starts; }
  void open_folder(const std::filesystem::path& folder) override {
    opened.push_back("folder " + folder.string());
  }
  void open_web_page(const std::string& address) override { opened.push_back("page " + address); }
  void open_text_file(const std::filesystem::path& file) override {
    opened.push_back("text " + file.string());
  }
  void show_in_folder(const std::filesystem::path& folder, const std::string& relative) override {
    opened.push_back("show " + relative + " in " + folder.string());
  }

  std::atomic<int> starts{0};
  std::vector<std::string> opened;  // only the main thread opens
};

}  // namespace vandu::ui::testing
