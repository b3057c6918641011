// The frame time of the window's folder screen with a remote folder open on 5,000 sub-folders:
// the real App, theme, fonts and screen drawn into a GLFW window with OpenGL on the display of
// $DISPLAY (scripts/bench gives it an Xvfb when there is none), each frame timed from the start
// of its layout to the end of its drawing (glFinish after the buffers are swapped, without
// waiting for the screen's refresh). Frames are measured twice: with the tree still, and while
// it scrolls through its whole length, a new stretch of rows each frame. The tree lays out only
// the rows in sight, so the figures stay those of a short tree. Goal: under 5 ms per frame.
//
// The service's answers (signed in, no folder saved, the listings) are handed to App directly;
// no service or socket is involved.
//
//   vandu_ui_tree_frame_bench [--folders 5000] [--frames 600]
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
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "ui/app.h"
#include "ui/font_sources.h"
#include "ui/fonts.h"
#include "ui/frame_view.h"
#include "ui/palette.h"
#include "ui/style.h"

namespace vandu::ui {
namespace {

// Keeps the requests so that the benchmark answers them.
class HeldRequests final : public RequestSink {
 public:
  void send(OutgoingRequest request, std::shared_ptr<AnswerChannel> answers) override {
    sent.push_back(std::move(request));
    channel = std::move(answers);
  }
  void answer_last(Response response) { channel->post({sent.back().token, std::move(response)}); }

  std::vector<OutgoingRequest> sent;
  std::shared_ptr<AnswerChannel> channel;
};

class NoLauncher final : public Launcher {
 public:
  void start_service() override {}
  void open_folder(const std::filesystem::path&) override {}
  void open_web_page(const std::string&) override {}
  void open_text_file(const std::filesystem::path&) override {}
  void show_in_folder(const std::filesystem::path&, const std::string&) override {}
};

struct Figures {
  double median_ms = 0;
  double p95_ms = 0;
  double worst_ms = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const auto at = [&](double share) {
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(share * ms.size()))];
  };
  return {at(0.5), at(0.95), ms.back()};
}

// The scrolling region that holds the tree: the child region whose content is the tallest.
ImGuiWindow* tree_region() {
  ImGuiWindow* tallest = nullptr;
  for (ImGuiWindow* window : GImGui->Windows) {
    if ((window->Flags & ImGuiWindowFlags_ChildWindow) != 0 &&
        (tallest == nullptr || window->ContentSize.y > tallest->ContentSize.y)) {
      tallest = window;
    }
  }
  return tallest;
}

class Bench {
 public:
  explicit Bench(GLFWwindow* window)
      : window_(window),
        app_(AppServices{requests_, platform::real_clock(), launcher_, nullptr},
             AppSettings{"https://bench.invalid", "/home/you/Vandu"}) {}

  // Signs App in without a saved folder (the folder screen) and opens one top-level folder on
  // `count` sub-folders.
  bool open_tree(int count) {
    DaemonStatus status;
    status.logged_in_as = "bench@example.com";
    status.daemon_version = std::string(kWindowVersion);
    requests_.answer_last(status);
    app_.update();
    draw();  // the picker asks for the top level
    if (!last_is<ListFoldersRequest>()) {
      fmt::print(stderr, "the folder screen did not ask for the remote folders\n");
      return false;
    }
    app_.folder_setup().expanded.insert("Projects");
    requests_.answer_last(FoldersResponse{{"Documents", "Projects", "Photos"}});
    app_.update();  // Projects opens again and is listed
    if (!last_is<ListFoldersRequest>()) {
      fmt::print(stderr, "the open folder was not listed\n");
      return false;
    }
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      names.push_back(fmt::format("Project folder {:05}", i));
    }
    requests_.answer_last(FoldersResponse{std::move(names)});
    app_.update();
    // Regions take their size from the frame before.
    draw();
    draw();
    const ImGuiWindow* tree = tree_region();
    if (tree == nullptr || tree->ContentSize.y < count * 20.0f) {
      fmt::print(stderr, "the tree does not hold {} rows\n", count);
      return false;
    }
    return true;
  }

  // Milliseconds per frame, and of them those of the layout alone (until the draw lists are
  // made); with `scroll`, each frame shows the tree further down.
  std::vector<double> measure(int frames, bool scroll, std::vector<double>* layout = nullptr) {
    std::vector<double> ms;
    ms.reserve(static_cast<std::size_t>(frames));
    for (int i = 0; i < frames; ++i) {
      if (scroll) {
        ImGuiWindow* tree = tree_region();
        const float span = std::max(tree->ScrollMax.y, 1.0f);
        ImGui::SetScrollY(tree, span * static_cast<float>(i % frames) / frames);
      }
      const auto start = std::chrono::steady_clock::now();
      const auto laid_out = draw();
      const auto end = std::chrono::steady_clock::now();
      ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      if (layout != nullptr) {
        layout->push_back(std::chrono::duration<double, std::milli>(laid_out - start).count());
      }
    }
    return ms;
  }

 private:
  template <typename Kind>
  bool last_is() const {
    return !requests_.sent.empty() && std::holds_alternative<Kind>(requests_.sent.back().request);
  }

  // When the layout was done.
  std::chrono::steady_clock::time_point draw() {
    glfwPollEvents();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    draw_frame(app_);
    ImGui::Render();
    const auto laid_out = std::chrono::steady_clock::now();
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    glViewport(0, 0, width, height);
    glClearColor(kPageBackground.r / 255.0f, kPageBackground.g / 255.0f, kPageBackground.b / 255.0f,
                 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window_);
    glFinish();
    return laid_out;
  }

  GLFWwindow* window_;
  HeldRequests requests_;
  NoLauncher launcher_;
  App app_;
};

int run(int folders, int frames) {
  if (std::getenv("DISPLAY") == nullptr) {
    fmt::print(stderr,
               "vandu_ui_tree_frame_bench needs a display (DISPLAY), for example xvfb-run -a\n");
    return 1;
  }
  if (glfwInit() != GLFW_TRUE) {
    fmt::print(stderr, "cannot start GLFW\n");
    return 1;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  // The window's size at start.
  GLFWwindow* window = glfwCreateWindow(940, 640, "Vandu bench", nullptr, nullptr);
  if (window == nullptr) {
    fmt::print(stderr, "cannot open a window\n");
    glfwTerminate();
    return 1;
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(0);
  ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  apply_theme_style(ImGui::GetStyle());
  const std::unique_ptr<Fonts> fonts =
      Fonts::install(*ImGui::GetIO().Fonts, installed_font_files(),
                     [](std::string_view line) { fmt::print(stderr, "{}\n", line); });
  bind_fonts(fonts.get());
  ImGui_ImplGlfw_InitForOpenGL(window, true);
  ImGui_ImplOpenGL3_Init("#version 150");

  int status = 1;
  {
    Bench bench(window);
    if (bench.open_tree(folders)) {
      bench.measure(30, false);  // warm-up
      for (const bool scroll : {false, true}) {
        std::vector<double> layout;
        const Figures frame = figures(bench.measure(frames, scroll, &layout));
        fmt::print(
            "folder screen, a folder open on {} sub-folders, {}: {:.2f} ms per frame median, "
            "{:.2f} ms p95, {:.2f} ms worst over {} frames, of which layout {:.2f} ms median "
            "(goal under 5 ms)\n",
            folders, scroll ? "scrolling" : "still", frame.median_ms, frame.p95_ms, frame.worst_ms,
            frames, figures(layout).median_ms);
      }
      status = 0;
    }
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
  CLI::App app{"Frame time of vandu-ui's folder screen with a large remote folder open"};
  int folders = 5000;
  int frames = 600;
  app.add_option("--folders", folders, "sub-folders of the open folder")
      ->check(CLI::PositiveNumber);
  app.add_option("--frames", frames, "frames measured in each phase")->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  return vandu::ui::run(folders, frames);
}
