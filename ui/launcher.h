// How the window starts other programs. The service is started as the program "vandu-syncd"
// beside the window's own executable, by its absolute path, in a session of its own, without
// waiting and without keeping anything of it; it lives on when the window closes. Folders, web
// pages and the service's log open with the desktop's default applications, never through a
// shell, each on a short-lived thread of its own so that the window never waits for the
// desktop.
#pragma once

#include <filesystem>
#include <string>

#include "ui/service_client.h"

namespace vandu::ui {

// Each call returns at once; a failure is only told to standard error, since nothing on the
// screens depends on it.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the background service; whoever asked finds out by the next request. Thread-safe.
  virtual void start_service() = 0;
  // Opens a folder in the file manager.
  virtual void open_folder(const std::filesystem::path& folder) = 0;
  // Opens an https page (or plain http on this computer) in the browser.
  virtual void open_web_page(const std::string& address) = 0;
  // Opens a text file in the desktop's text editor.
  virtual void open_text_file(const std::filesystem::path& file) = 0;
  // Shows the item at `relative` ('/'-joined names) inside the synced folder `folder` in the
  // file manager, or the folder it was in when it is gone.
  virtual void show_in_folder(const std::filesystem::path& folder, const std::string& relative) = 0;
};

class ProgramLauncher final : public Launcher {
 public:
  explicit ProgramLauncher(WarnLine warn, std::string service_program = "vandu-syncd")
      : warn_(std::move(warn)), service_program_(std::move(service_program)) {}
  void start_service() override;
  void open_folder(const std::filesystem::path& folder) override;
  void open_web_page(const std::string& address) override;
  void open_text_file(const std::filesystem::path& file) override;
  void show_in_folder(const std::filesystem::path& folder, const std::string& relative) override;

 private:
  WarnLine warn_;
  std::string service_program_;
};

}  // namespace vandu::ui
