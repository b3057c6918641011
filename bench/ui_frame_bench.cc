// The time of one frame of the window with long lists: the status screen of a service that
// reports 1,000 problems and a pass in progress, the folder screen with a remote tree of 5,000
// sibling folders listed, and the folder screen with a folder open on 5,000 sub-folders while the
// tree scrolls through its whole length, a new stretch of rows each frame. Each frame is drawn as
// the window draws it (the frame's decisions, the screens into the toolkit, the toolkit's draw
// lists rendered by OpenGL), on a window of $DISPLAY (scripts/bench gives it an Xvfb when there is
// none), and waited for with glFinish so that the renderer's share counts. The service is answered
// in the process, at once, so that only the window's own work is measured. Goal: under 5 ms per
// frame.
//
//   vandu_ui_frame_bench [--frames 300] [--warmup 30]
#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>
#include <imgui_internal.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "ui/app.h"
#include "ui/fonts.h"
#include "ui/frame_view.h"
#include "ui/launcher.h"
#include "ui/request_sink.h"
#include "ui/style.h"

namespace vandu::ui {
namespace {

constexpr int kProblems = 1000;
constexpr int kSiblings = 5000;
constexpr double kGoalMs = 5;

// The service of a screen: every status is the one given, every folder listing of the top
// level the given names and of the opened folder its sub-folders (other folders have none),
// every other request "ok".
class InstantSink final : public RequestSink {
 public:
  InstantSink(DaemonStatus status, std::vector<std::string> top_level, std::string opened,
              std::vector<std::string> opened_children)
      : status_(std::move(status)),
        top_level_(std::move(top_level)),
        opened_(std::move(opened)),
        opened_children_(std::move(opened_children)) {}
  void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) override {
    Response reply = OkResponse{};
    if (std::holds_alternative<StatusRequest>(request.request)) {
      reply = status_;
    } else if (const auto* list = std::get_if<ListFoldersRequest>(&request.request)) {
      reply = FoldersResponse{list->path.empty()      ? top_level_
                              : list->path == opened_ ? opened_children_
                                                      : std::vector<std::string>{}};
    }
    answers->post({request.token, std::move(reply)});
  }

 private:
  DaemonStatus status_;
  std::vector<std::string> top_level_;
  std::string opened_;
  std::vector<std::string> opened_children_;
};

// The scrolling region that holds the folder tree: the child region whose content is the
// tallest.
ImGuiWindow* tallest_region() {
  ImGuiWindow* tallest = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
        (tallest == nullptr || window->ContentSize.y > tallest->ContentSize.y)) {
      tallest = window;
    }
  }
  return tallest;
}

class QuietLauncher final : public Launcher {
 public:
  void start_service() override {}
  void open_folder(const std::filesystem::path&) override {}
  void open_web_page(const std::string&) override {}
  void open_text_file(const std::filesystem::path&) override {}
  void show_in_folder(const std::filesystem::path&, const std::string&) override {}
};

DaemonStatus signed_in() {
  DaemonStatus status;
  status.daemon_version = std::string(kWindowVersion);
  status.logged_in_as = "bench@vandu.test";
  return status;
}

DaemonStatus syncing_with_problems() {
  DaemonStatus status = signed_in();
  status.syncing_path = status.saved_path = "/home/you/Vandu";
  status.mode = status.saved_mode = SyncMode::Sync;
  status.sync_status = SyncStatus::Syncing;
  ProgressInfo progress;
  progress.verb = "Uploading";
  progress.done = 120;
  progress.total = 4000;
  progress.current = "Photos/2026/holiday/IMG_0042.jpg";
  progress.current_bytes_done = 3 << 20;
  progress.current_bytes_total = 8 << 20;
  progress.active = 1;
  status.progress = progress;
  for (int i = 0; i < kProblems; ++i) {
    status.problems.push_back(
        {0, ActivityKind::Error,
         fmt::format("Projects/archive {}/a rather long file name {}.txt", i / 10, i),
         "The file system here does not allow this name"});
  }
  for (int i = 0; i < 8; ++i) {
    status.recent.push_back(
        {0, ActivityKind::Uploaded, fmt::format("Documents/notes/note {}.md", i), std::nullopt});
  }
  return status;
}

std::vector<std::string> sibling_names(std::string_view stem) {
  std::vector<std::string> names;
  names.reserve(kSiblings);
  for (int i = 0; i < kSiblings; ++i) {
    names.push_back(fmt::format("{} {:04}", stem, i));
  }
  return names;
}

struct Scenario {
  std::string name;
  Screen screen;
  DaemonStatus status;
  std::vector<std::string> top_level;
  // A top-level folder that the user had opened, and its sub-folders.
  std::string opened = {};
  std::vector<std::string> opened_children = {};
  bool scroll = false;  // the tallest region scrolls a stretch further each frame
};

// The milliseconds of each measured frame.
std::vector<double> measure(GLFWwindow* window, const Scenario& scenario, int warmup, int frames) {
  InstantSink sink(scenario.status, scenario.top_level, scenario.opened, scenario.opened_children);
  QuietLauncher launcher;
  App app(AppServices{sink, platform::real_clock(), launcher, nullptr},
          AppSettings{"https://vandu.example", "/home/you/Vandu"});
  if (!scenario.opened.empty()) {
    app.folder_setup().expanded.insert(scenario.opened);
  }
  std::vector<double> times;
  times.reserve(frames);
  for (int frame = 0; frame < warmup + frames; ++frame) {
    if (ImGuiWindow* region = tallest_region(); scenario.scroll && region != nullptr) {
      ImGui::SetScrollY(region, region->ScrollMax.y * static_cast<float>(frame % frames) / frames);
    }
    const auto start = std::chrono::steady_clock::now();
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    app.update();
    draw_frame(app);
    ImGui::Render();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glFinish();
    const auto end = std::chrono::steady_clock::now();
    glfwSwapBuffers(window);
    if (frame >= warmup) {
      times.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    }
  }
  if (app.screen() != scenario.screen) {
    fmt::print(stderr, "{}: the window did not reach its screen\n", scenario.name);
    return {};
  }
  if (!scenario.opened.empty()) {
    const FolderNode* opened =
        app.folder_setup().folder_tree
            ? find_tree_node(*app.folder_setup().folder_tree, scenario.opened)
            : nullptr;
    if (opened == nullptr || !opened->expanded || !opened->children ||
        opened->children->size() != scenario.opened_children.size()) {
      fmt::print(stderr, "{}: the folder is not open on its sub-folders\n", scenario.name);
      return {};
    }
  }
  return times;
}

int run(int frames, int warmup) {
  if (glfwInit() != GLFW_TRUE) {
    fmt::print(stderr, "cannot open a window (is DISPLAY set?)\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  GLFWwindow* window = glfwCreateWindow(940, 640, "Vandu", nullptr, nullptr);
  if (window == nullptr) {
    fmt::print(stderr, "cannot open a window\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  apply_theme_style(ImGui::GetStyle());
  const std::unique_ptr<Fonts> fonts =
      Fonts::install(*io.Fonts, installed_font_files(),
                     [](std::string_view line) { fmt::print(stderr, "{}\n", line); });
  bind_fonts(fonts.get());
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  DaemonStatus no_folder = signed_in();
  const std::vector<Scenario> scenarios = {
      {"status screen, 1,000 problems", Screen::Status, syncing_with_problems(), {}},
      {"folder screen, 5,000 sibling folders", Screen::Folders, no_folder, sibling_names("Folder")},
      {"folder screen, a folder open on 5,000 sub-folders, scrolling",
       Screen::Folders,
       no_folder,
       {"Documents", "Projects", "Photos"},
       "Projects",
       sibling_names("Project"),
       true},
  };
  int status = 0;
  for (const Scenario& scenario : scenarios) {
    std::vector<double> times = measure(window, scenario, warmup, frames);
    if (times.empty()) {
      status = 1;
      continue;
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
    fmt::print(
        "frame, {}: median {:.2f} ms, 95th percentile {:.2f} ms over {} frames (goal "
        "under {:.0f} ms: {})\n",
        scenario.name, median, p95, times.size(), kGoalMs,
        median < kGoalMs ? "goal met" : "GOAL MISSED");
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  bind_fonts(nullptr);
  ImGui::DestroyContext();
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}

}  // namespace
}  // namespace vandu::ui

int main(int argc, char** argv) {
  CLI::App cli("The window's frame time with long lists");
  int frames = 300;
  int warmup = 30;
  cli.add_option("--frames", frames, "frames measured")->check(CLI::Range(1, 100000));
  cli.add_option("--warmup", warmup, "frames drawn before measuring")->check(CLI::Range(0, 10000));
  CLI11_PARSE(cli, argc, argv);
  return vandu::ui::run(frames, warmup);
}
