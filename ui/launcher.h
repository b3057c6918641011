// How the window starts other programs. The service is started as the program "vandu-syncd"
// beside the window's own executable, by its absolute path, in a session of its own, without
// waiting and without keeping anything of it; it lives on when the window closes.
#pragma once

#include <string>

#include "ui/service_client.h"

namespace vandu::ui {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the background service. Returns at once; a failure is only told to standard error,
  // since whoever asked finds out by the next request. Thread-safe.
  virtual void start_service() = 0;
};

class ProgramLauncher final : public Launcher {
 public:
  explicit ProgramLauncher(WarnLine warn, std::string service_program = "vandu-syncd")
      : warn_(std::move(warn)), service_program_(std::move(service_program)) {}
  void start_service() override;

 private:
  WarnLine warn_;
  std::string service_program_;
};

}  // namespace vandu::ui
