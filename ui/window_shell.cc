// GLFW, OpenGL and Dear ImGui set up and torn down around the frame loop.
#include "ui/window_shell.h"

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include <mutex>
#include <utility>

#include "ui/fonts.h"
#include "ui/frame_fingerprint.h"
#include "ui/frame_pacer.h"
#include "ui/frame_view.h"
#include "ui/input_player.h"
#include "ui/kit/item_locator.h"
#include "ui/palette.h"
#include "ui/screenshot.h"
#include "ui/style.h"

namespace vandu::ui {

namespace {

constexpr const char* kGlslVersion = "#version 150";

// GLFW reports its errors through a callback, on the thread that made the failing call.
thread_local std::string t_glfw_error;

void remember_glfw_error(int code, const char* description) {
  t_glfw_error = fmt::format("{} (GLFW error {:#x})", description ? description : "unknown", code);
}

std::string glfw_failure(std::string_view what) {
  return t_glfw_error.empty() ? std::string(what) : fmt::format("{}: {}", what, t_glfw_error);
}

// Posts an empty event into the loop's wait. Once the loop has ended it does nothing, so
// workers that outlive the window may still call it.
class LoopWaker : public Waker {
 public:
  void wake() override {
    std::lock_guard lock(mu_);
    if (!open_) {
      return;
    }
    woken_ = true;
    glfwPostEmptyEvent();
  }
  bool take_wake() {
    std::lock_guard lock(mu_);
    return std::exchange(woken_, false);
  }
  void close() {
    std::lock_guard lock(mu_);
    open_ = false;
  }

 private:
  std::mutex mu_;
  bool open_ = true;
  bool woken_ = false;
};

struct GlfwSession {
  bool started = false;
  ~GlfwSession() {
    if (started) {
      glfwTerminate();
    }
  }
};

struct WindowHandle {
  GLFWwindow* window = nullptr;
  ~WindowHandle() {
    if (window != nullptr) {
      glfwDestroyWindow(window);
    }
  }
};

struct ToolkitSession {
  bool context = false;
  bool platform = false;
  bool renderer = false;
  ~ToolkitSession() {
    if (renderer) {
      ImGui_ImplOpenGL3_Shutdown();
    }
    if (platform) {
      ImGui_ImplGlfw_Shutdown();
    }
    if (context) {
      bind_fonts(nullptr);
      ImGui::DestroyContext();
    }
  }
};

// The window's input reaches the toolkit through these, and every event owes a few frames.
FramePacer& pacer_of(GLFWwindow* window) {
  return *static_cast<FramePacer*>(glfwGetWindowUserPointer(window));
}

void install_input_callbacks(GLFWwindow* window) {
  glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
    ImGui_ImplGlfw_WindowFocusCallback(w, focused);
    pacer_of(w).note_input();
  });
  glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
    ImGui_ImplGlfw_CursorEnterCallback(w, entered);
    pacer_of(w).note_input();
  });
  glfwSetCursorPosCallback(window, [](GLFWwindow* w, double, double) { pacer_of(w).note_input(); });
  glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
    ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
    pacer_of(w).note_input();
  });
  glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) {
    ImGui_ImplGlfw_ScrollCallback(w, x, y);
    pacer_of(w).note_input();
  });
  glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
    ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
    pacer_of(w).note_input();
  });
  glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int c) {
    ImGui_ImplGlfw_CharCallback(w, c);
    pacer_of(w).note_input();
  });
  glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { pacer_of(w).note_input(); });
  glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int, int) { pacer_of(w).note_input(); });
}

void set_up_toolkit_io() {
  ImGuiIO& io = ImGui::GetIO();
  // The window keeps nothing between runs.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  // Frames are drawn only when something happens, so a blinking cursor would stop at random.
  io.ConfigInputTextCursorBlink = false;
}

void render(GLFWwindow* window) {
  int width = 0;
  int height = 0;
  glfwGetFramebufferSize(window, &width, &height);
  glViewport(0, 0, width, height);
  glClearColor(kPageBackground.r / 255.0f, kPageBackground.g / 255.0f, kPageBackground.b / 255.0f,
               1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
}

// Restores the window when it is minimised, shows it and gives it the focus.
void come_forward(GLFWwindow* window) {
  if (glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
    glfwRestoreWindow(window);
  }
  glfwShowWindow(window);
  glfwFocusWindow(window);
}

[[nodiscard]] std::expected<void, std::string> run_frames(GLFWwindow* window, App& app,
                                                          LoopWaker& waker, FramePacer& pacer,
                                                          const WindowOptions& options) {
  const std::optional<ScreenshotRequest>& screenshot = options.screenshot;
  std::optional<InputPlayer> player;
  if (options.input) {
    player.emplace(*options.input);
  }
  // Test input and a screenshot wait until the first requests are answered.
  const bool waits_for_answers = screenshot || player;
  // A screenshot shows the window once its requests are answered and its layout has settled: its
  // frames are counted while no request is on its way (a frame may send one, which starts the
  // count again), and the last must look as the one before it (regions take their size from the
  // frame before); or once the wait is over.
  const platform::MonoTime answers_due = app.clock().monotonic_now() + kScreenshotAnswerWait;
  bool answered = false;
  int drawn = 0;
  int drawn_answered = 0;  // frames drawn in a row with the answers in
  std::uint64_t last_fingerprint = 0;
  while (!glfwWindowShouldClose(window)) {
    const auto wait = pacer.wait_before_frame(app.clock().monotonic_now(), app.next_frame_due());
    const bool playing = player && !player->done();
    if (waits_for_answers && !answered) {
      glfwWaitEventsTimeout(0.02);
    } else if (screenshot || playing || wait.count() <= 0) {
      glfwPollEvents();
    } else {
      glfwWaitEventsTimeout(wait.count());
    }
    if (waker.take_wake()) {
      pacer.note_input();
    }
    if (options.raise && options.raise->take()) {
      come_forward(window);
      pacer.note_repaint();
    }
    app.update();
    if (app.close_requested()) {
      break;
    }
    if (waits_for_answers) {
      const bool waited_out = app.clock().monotonic_now() > answers_due;
      const bool quiet = app.requests_in_flight() == 0 || waited_out;
      if (!screenshot) {
        // Test input alone starts once the first answers are in.
        answered = answered || quiet;
      } else {
        answered = quiet;
        if (!answered) {
          drawn_answered = 0;
        }
      }
    }
    if (!screenshot && glfwGetWindowAttrib(window, GLFW_ICONIFIED) != 0) {
      // Nothing is drawn while minimised; restoring it repaints.
      pacer.frame_drawn();
      continue;
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    if (player && answered) {
      auto fed =
          player->feed(ImGui::GetIO(), app.requests_in_flight() == 0, app.clock().monotonic_now());
      if (!fed) {
        return std::unexpected(std::move(fed.error()));
      }
    }
    ImGui::NewFrame();
    draw_frame(app);
    ImGui::Render();
    const std::uint64_t fingerprint = frame_fingerprint(*ImGui::GetDrawData());
    const bool settled = fingerprint == std::exchange(last_fingerprint, fingerprint);
    const bool present = screenshot || pacer.should_present(fingerprint);
    if (present) {
      render(window);
    }
    pacer.frame_drawn();
    if (++drawn == 1) {
      // The renderer has its own copy of the glyphs now.
      ImGui::GetIO().Fonts->ClearTexData();
    }
    drawn_answered += answered && (!player || player->done()) ? 1 : 0;
    if (screenshot && drawn_answered >= screenshot->frames &&
        (settled || app.clock().monotonic_now() > answers_due)) {
      int width = 0;
      int height = 0;
      glfwGetFramebufferSize(window, &width, &height);
      return save_framebuffer_png(screenshot->file, width, height);
    }
    if (present) {
      glfwSwapBuffers(window);
    }
  }
  return {};
}

}  // namespace

[[nodiscard]] std::expected<void, std::string> run_window_shell(const WindowOptions& options,
                                                                const AppFactory& make_app) {
  glfwSetErrorCallback(remember_glfw_error);
  GlfwSession glfw;
  glfw.started = glfwInit() == GLFW_TRUE;
  if (!glfw.started) {
    return std::unexpected(glfw_failure("cannot open the window"));
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  WindowHandle handle;
  handle.window =
      glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  if (handle.window == nullptr) {
    return std::unexpected(glfw_failure("cannot open the window"));
  }
  GLFWwindow* window = handle.window;
  glfwSetWindowSizeLimits(window, options.min_width, options.min_height, GLFW_DONT_CARE,
                          GLFW_DONT_CARE);
  const auto warn = options.warn ? options.warn : [](std::string_view) {};
  // The window's icon is set here, from the same picture as the tray's.
  if (options.icon) {
    const RgbaImage& icon = *options.icon;
    if (icon.width > 0 && icon.height > 0 &&
        icon.pixels.size() == static_cast<std::size_t>(icon.width) * icon.height * 4) {
      // GLFW copies the pixels and never writes them.
      GLFWimage image{icon.width, icon.height, const_cast<unsigned char*>(icon.pixels.data())};
      glfwSetWindowIcon(window, 1, &image);
    } else {
      warn("vandu-ui: the window icon's pixels do not fit its size; the desktop's icon stands in");
    }
  }
  glfwMakeContextCurrent(window);
  glfwSwapInterval(1);

  FramePacer pacer;
  glfwSetWindowUserPointer(window, &pacer);
  ToolkitSession toolkit;
  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  toolkit.context = true;
  set_up_toolkit_io();
  apply_theme_style(ImGui::GetStyle());
  const std::unique_ptr<Fonts> fonts = Fonts::install(*ImGui::GetIO().Fonts, options.fonts, warn);
  bind_fonts(fonts.get());
  toolkit.platform = ImGui_ImplGlfw_InitForOpenGL(window, false);
  install_input_callbacks(window);
  toolkit.renderer = toolkit.platform && ImGui_ImplOpenGL3_Init(kGlslVersion);
  if (!toolkit.renderer) {
    return std::unexpected(std::string("cannot set up drawing in the window"));
  }

  const auto waker = std::make_shared<LoopWaker>();
  if (options.raise) {
    options.raise->wake_with(waker);
  }
  // Test input clicks items by their labels.
  kit::locate_items(options.input.has_value());
  const std::unique_ptr<App> app = make_app(waker);
  auto ran = run_frames(window, *app, *waker, pacer, options);
  waker->close();
  return ran;
}

}  // namespace vandu::ui
