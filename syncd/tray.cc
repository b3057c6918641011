/*
 * Keeps a status-notifier icon, its menu and its tooltip in step with the service's status, and
 * turns clicks into calls on the service or into launched programs. Ticks, item clicks and left
 * clicks all begin by fetching the status and rebuilding the menu, so the action that follows
 * works on fresh state. Everything hangs on one main loop: the icon's handlers and the tick call
 * back into the same object. Quitting sets a flag first, which turns later ticks and clicks into
 * no-ops, then ends the service and the loop.
 */
#include "syncd/tray.h"

#include <fmt/format.h>

#include <cstdint>
#include <memory>

#include "desktop/icon.h"
#include "platform/desktop/main_loop.h"
#include "platform/desktop/open_uri.h"
#include "platform/desktop/status_notifier_item.h"
#include "platform/process.h"
#include "platform/program_path.h"
#include "syncd/tray_menu.h"

namespace vandu {
namespace {

// The tray between wake-ups.
class Tray {
 public:
  Tray(TrayActions& actions, LogFunction log, TrayOptions options, platform::MainLoop& loop);
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // One wake-up of the loop.
  void tick();

 private:
  void refresh();
  void on_clicked(std::size_t position);
  void on_activated();
  void on_shown();
  void on_hidden(std::string_view why);
  void toggle_autostart();
  void launch_window();
  void quit();
  std::int64_t now_unix() const;

  TrayActions& actions_;
  LogFunction log_;
  TrayOptions options_;
  platform::MainLoop& loop_;
  // Null when creating the icon failed; ticks then still fetch the status, and refresh() must test
  // it before each use.
  std::unique_ptr<platform::StatusNotifierItem> icon_;
  // Replaced by each refresh(); the click handlers read the folder path and the paused state from
  // here.
  DaemonStatus status_;
  // The menu as last built. toggle_autostart() edits it in place, and the next refresh()
  // overwrites that edit with what the status says.
  TrayMenu shown_;
  // Lets one log line stand for a whole stretch without a tray; on_shown() clears it, so a panel
  // that goes away later is reported again.
  bool told_no_tray_ = false;
  bool quitting_ = false;
};

Tray::Tray(TrayActions& actions, LogFunction log, TrayOptions options, platform::MainLoop& loop)
    : actions_(actions), log_(std::move(log)), options_(std::move(options)), loop_(loop) {
  shown_ = starting_tray_menu();
  const IconPixels pixels = render_tray_icon();
  platform::StatusNotifierItem::Handlers handlers;
  // The handlers hold this object's address, so it must neither move nor be copied while the icon
  // exists.
  handlers.activated = [this] { on_activated(); };
  handlers.clicked = [this](std::size_t position) { on_clicked(position); };
  handlers.shown = [this] { on_shown(); };
  handlers.hidden = [this](std::string_view why) { on_hidden(why); };
  auto icon = platform::StatusNotifierItem::create("vandu", "Vandu", {kIconSize, kIconSize, pixels},
                                                   tray_menu_entries(shown_), std::move(handlers));
  if (icon) {
    icon_ = std::move(*icon);
  } else {
    on_hidden(icon.error());
  }
}

void Tray::tick() {
  if (quitting_) {
    return;
  }
  // The status is mirrored before the quit check, so the last tick still updates the icon.
  refresh();
  if (actions_.quit_requested()) {
    quit();
  }
}

void Tray::refresh() {
  status_ = actions_.status();
  shown_ = tray_menu(status_, now_unix());
  if (icon_) {
    icon_->show_menu(tray_menu_entries(shown_));
    icon_->set_tooltip(shown_.tooltip);
  }
}

void Tray::on_clicked(std::size_t position) {
  if (quitting_) {
    return;
  }
  // Pause and the autostart switch invert the current state, so it is fetched again here: the last
  // tick's copy can be a whole interval old.
  refresh();
  switch (position) {
    case kTrayQuit:
      quit();
      break;
    case kTrayOpenWindow:
      launch_window();
      break;
    case kTrayOpenFolder:
      // The fresh status may have no folder even though the item was enabled when the menu was
      // drawn.
      if (status_.saved_path) {
        if (auto opened = platform::open_folder(*status_.saved_path); !opened) {
          log_(fmt::format("could not open {}: {}", *status_.saved_path, opened.error()));
        }
      }
      break;
    case kTrayOpenWeb: {
      const std::string address = actions_.web_address();
      if (auto opened = platform::open_web_page(address); !opened) {
        log_(fmt::format("could not open {}: {}", address, opened.error()));
      }
      break;
    }
    case kTraySyncNow:
      if (auto started = actions_.sync_now(); !started) {
        log_(fmt::format("sync now: {}", started.error()));
      }
      break;
    case kTrayPause: {
      const bool pause = !status_.paused;
      actions_.set_paused(pause);
      log_(pause ? "syncing paused from the tray" : "syncing resumed from the tray");
      break;
    }
    case kTrayAutostart:
      toggle_autostart();
      break;
    // The status line (0) and the separators (1, 5 and 9) have no action.
    default:
      break;
  }
}

// A panel sends only the click: the check mark is turned here, and turned back when the
// switch could not be changed. Marks set from the status (the switch changed through the
// socket) never come back as clicks, so they never call set_autostart.
void Tray::toggle_autostart() {
  // on_clicked() has just refreshed the menu, so this is the service's present setting. The icon
  // needs no null test, as only a click on it leads here.
  const bool before = shown_.autostart_checked;
  shown_.autostart_checked = !before;
  icon_->show_menu(tray_menu_entries(shown_));
  if (auto changed = actions_.set_autostart(!before); !changed) {
    log_(fmt::format("could not change start at sign-in: {}", changed.error()));
    shown_.autostart_checked = before;
    icon_->show_menu(tray_menu_entries(shown_));
  }
}

void Tray::on_activated() {
  if (quitting_) {
    return;
  }
  refresh();
  launch_window();
}

void Tray::on_shown() {
  told_no_tray_ = false;
  log_("tray icon created");
}

void Tray::on_hidden(std::string_view why) {
  if (!told_no_tray_) {
    log_(fmt::format("no tray available: {}", why));
    told_no_tray_ = true;
  }
}

void Tray::launch_window() {
  // A configured path is wrapped in the same expected type as the lookup beside the running
  // program, so one error branch serves both.
  auto program =
      options_.window_program
          ? std::expected<std::filesystem::path, platform::OsError>(*options_.window_program)
          : platform::sibling_program_path(kWindowProgramName);
  if (!program) {
    log_(fmt::format("could not launch {}: {}", kWindowProgramName, program.error().text()));
    return;
  }
  if (auto started = platform::start_detached(*program, {}, log_); !started) {
    log_(fmt::format("could not launch {}: {}", kWindowProgramName, started.error().text()));
  }
}

void Tray::quit() {
  // Set before the service is told to quit, because that call may return, and a tick or click
  // arriving afterwards must not act again.
  quitting_ = true;
  actions_.quit();
  loop_.quit();
}

std::int64_t Tray::now_unix() const {
  return std::chrono::duration_cast<std::chrono::seconds>(
             options_.clock->system_now().time_since_epoch())
      .count();
}

}  // namespace

void run_tray(TrayActions& actions, const LogFunction& log, const TrayOptions& options) {
  // Declared before the tray, which keeps a reference to it, so the loop is destroyed last.
  platform::MainLoop loop;
  Tray tray(actions, log, options, loop);
  loop.run(options.tick_interval, [&tray] { tray.tick(); });
}

}  // namespace vandu
