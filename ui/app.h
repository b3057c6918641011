// The window's whole state and the decisions that a frame takes before anything is drawn: the
// service's last status, the forms the screens edit, the current screen, and the requests on
// their way with the rules by which their answers move the window from screen to screen. It
// belongs to the main thread and knows nothing of the toolkit: requests go to an injected sink,
// time comes from an injected clock and programs are started by an injected launcher, so that
// tests drive answers and time and read what the next frame would show and send.
//
// Requests carry tokens. A request that makes the screens wait (busy) is the only one whose
// answer ends the wait; at most one status poll is on its way at a time; a folder check's answer
// is acted on only while the folder field and the mode still hold what was checked, and the
// error that refuses a folder goes as soon as the field holds another; a folder listing's answer
// goes to the node that asked for it.
//
// The rules for files to leave out are those of the folder the service syncs (else the one it
// has saved), never of the unsaved text of the folder field.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/daemon_status.h"
#include "desktop/request.h"
#include "platform/clock.h"
#include "ui/answer_channel.h"
#include "ui/folder_dialog.h"
#include "ui/folder_setup.h"
#include "ui/ignore_file.h"
#include "ui/launcher.h"
#include "ui/request_sink.h"
#include "ui/screen.h"
#include "ui/secret_text.h"
#include "ui/waker.h"

namespace vandu::ui {

// The longest time between two frames while nothing happens: screens show times that move
// ("Checked 5 s ago"), and it bounds how long an answer waits if no one wakes the loop.
inline constexpr std::chrono::milliseconds kLongestFrameGap{300};
// A status poll is sent when more than this has passed since the last one.
inline constexpr std::chrono::milliseconds kPollInterval{1000};

// The version of the window, which a signed-in service is expected to share.
inline constexpr std::string_view kWindowVersion = "0.1.1";

// The sign-in and two-step forms.
struct SignInForm {
  std::string email;
  SecretText password;
  SecretText code;
  bool remember = true;  // "Remember this device"
  // The next drawn text field of the sign-in or two-step form takes the keyboard focus.
  bool focus_request = true;
  // "Sign in as another account" was chosen while the service restores a remembered sign-in.
  bool another_account = false;
};

// The rules for files to leave out as they are being edited.
struct LeaveOutEditor {
  std::string own_rules;
  std::set<std::string> ticked_presets;
  std::string tester_text;  // "Test a file name"

  IgnoreChoices choices() const { return {ticked_presets, own_rules}; }
};

// What App is given to reach outside.
struct AppServices {
  RequestSink& requests;
  const platform::Clock& clock;
  Launcher& launcher;
  std::shared_ptr<Waker> waker;  // woken when an answer arrives; may be null
  // "Browse..." opens it; none, or one that is not available, leaves the typed field alone.
  FolderDialog* folder_dialog = nullptr;
};

// What App takes from the environment at start.
struct AppSettings {
  // Sent in every `login`, or why the configured address cannot be used.
  std::expected<std::string, std::string> server_address;
  std::string local_folder;  // the folder field's first value
  // Where the service writes its logs (the data folder).
  std::filesystem::path log_folder = {};
};

// The requests whose answer is a Command answer.
using CommandRequest =
    std::variant<UnmountRequest, ResolveGuardRequest, AcceptDeletionsRequest, SyncNowRequest,
                 PauseRequest, ResumeRequest, SetAutostartRequest>;

class App {
 public:
  // Sends the first status request.
  App(AppServices services, AppSettings settings);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Wipes the secrets; answers that arrive later are dropped.
  ~App();

  // The steps of a frame that come before drawing, called once per frame: applies every answer
  // that has arrived, drops the error that refused a folder once the field holds another, and
  // polls the service's status on the screens that show it.
  void update();

  // When the next frame must be drawn even if no input arrives.
  platform::MonoTime next_frame_due() const { return last_update_ + kLongestFrameGap; }
  // The window closes instead of drawing its next frame.
  bool close_requested() const { return close_requested_; }
  void request_close() { close_requested_ = true; }

  Screen screen() const { return screen_; }
  // Moves to `screen`. Leaving the sign-in screens wipes the password and the code.
  void show(Screen screen);

  // The service's last status, and whether one has arrived at all.
  const DaemonStatus& status() const { return status_; }
  bool has_status() const { return has_status_; }
  // The service has a saved folder: the folder screen is "Folders" and every tab shows.
  bool folder_saved() const { return status_.saved_path.has_value(); }
  // A signed-in service whose version is not the window's (a missing version counts as "").
  bool daemon_version_mismatch() const;

  // A request is running whose answer the screens wait for.
  bool busy() const { return busy_token_.has_value(); }
  // Requests sent whose answers have not been applied yet.
  std::size_t requests_in_flight() const { return awaited_.size(); }

  // The red line under the page.
  const std::optional<std::string>& error_line() const { return error_line_; }
  void set_error_line(std::string text) { error_line_ = std::move(text); }
  void clear_error_line() { error_line_.reset(); }

  SignInForm& sign_in() { return sign_in_; }
  const SignInForm& sign_in() const { return sign_in_; }
  FolderSetup& folder_setup() { return folder_; }
  const FolderSetup& folder_setup() const { return folder_; }
  LeaveOutEditor& leave_out() { return leave_out_; }
  const LeaveOutEditor& leave_out() const { return leave_out_; }

  const std::expected<std::string, std::string>& server_address() const { return server_address_; }
  // When "Sync now" was last sent.
  const std::optional<platform::MonoTime>& last_sync_now() const { return last_sync_now_; }

  const platform::Clock& clock() const { return clock_; }
  Launcher& launcher() { return launcher_; }

  // The senders. Each returns at once; its answer is applied by a later update().
  //
  // `status`, unless one is still on its way: then another is sent as soon as that one is
  // answered.
  void poll_status();
  // `login` from the form, with the two-step code when asked; busy. With an unusable server
  // address nothing is sent and the error line says why.
  void send_login(bool with_code);
  // `logout`; busy.
  void send_logout();
  // `check_folder` for the folder field and the mode as they are now; busy. Drops the pending
  // check.
  void send_check_folder();
  // `mount` for the folder field and the mode as they are now; busy. Drops the pending check.
  void send_mount(bool confirmed);
  // Unmount, restore missing items and accept deletions are busy; sync now records its time.
  void send_command(const CommandRequest& command);
  // `list_folders` for the top level, whose answer becomes the tree.
  void request_top_folders();
  // `list_folders` for the node's path, whose answer becomes the node's children.
  void request_subfolders(const FolderNode& node);
  // Asks for the top level once while there is no tree, no listing on its way and no error
  // waiting for "Retry".
  void request_top_folders_if_missing();
  // The service-down screen's "Retry": starts the service when none answers, then asks for its
  // status; busy. Does nothing while busy.
  void retry_service();

  // Moves to a tab's screen as a click on the tab does: the error line and the stop
  // confirmation go; the folder screen lists the remote folders afresh, and the screen of the
  // files to leave out reads the rules file afresh. The current tab does nothing.
  void switch_tab(Screen tab);

  // The folder screen's "Cancel": back to the status screen.
  void cancel_folder_setup();
  // "Stop syncing" in the stop confirmation: `unmount`.
  void stop_syncing();
  // The status screen's "Start syncing": `mount` of the saved folder in its saved mode with its
  // saved choices, confirmed (see saved_mount_request); nothing while no folder is saved.
  void start_syncing();

  // "Browse...": opens the folder dialog unless one is open; the folder chosen becomes the
  // folder field's text at a later update().
  void browse_for_folder();
  bool folder_dialog_available() const;
  bool folder_dialog_open() const { return dialog_open_; }

  // The folder whose rules the screen of the files to leave out edits: the one being synced,
  // else the saved one.
  std::optional<std::string> rules_folder() const;
  // Fills the editor from the rules folder's `.vanduignore` (an empty editor when there is no
  // folder or its file cannot be read or is not UTF-8) and empties the tester.
  void load_leave_out_rules();
  // "Save": writes the editor's rules to the rules folder's `.vanduignore`, or removes the file
  // when nothing is left out; then the status screen and `sync_now`. On failure the error line
  // says why and the screen stays.
  void save_leave_out_rules();
  // "Cancel": the status screen; the edits stay until the screen is opened again.
  void cancel_leave_out();

  // Applies a failed request's error text: a service that has gone closes the window once a
  // status has arrived, and shows the service-down screen before; any other fault goes to the
  // error line.
  void handle_service_error(std::string_view text);

  // While the service is restoring a remembered sign-in and nobody is signed in, what the
  // sign-in screen says in place of asking for a password: "Signing in as {e-mail}...", and
  // once a try could not reach the server, "... the server can't be reached; trying again".
  std::optional<std::string> restore_notice() const;
  // The sign-in form shows, unless a remembered sign-in is being restored and the user has not
  // chosen to sign in as another account.
  bool sign_in_form_shown() const;
  // "Sign in as another account": the form shows, beneath the notice, until the restore ends.
  void sign_in_as_another_account();

  // The sign-in forms. "Sign in" can be used while its form shows, nothing runs and both fields
  // hold text, "Verify" while nothing runs and the code holds text; submitting sends only then.
  bool sign_in_enabled() const;
  void submit_sign_in();
  bool verify_enabled() const;
  void submit_code();
  // The two-step screen's "Back": the sign-in form keeps what was typed.
  void back_to_sign_in();

  // The folder card's "Change": the folder screen with its tree listed afresh.
  void change_folder();
  // The account screen's tick box: asks the service to start at sign-in, or not.
  void set_autostart(bool enabled) { send_command(SetAutostartRequest{enabled}); }

  // Handed to the desktop; none of them waits. The synced folder, the web pages of the server,
  // an item of the synced folder ('/'-joined path) in its folder, and the newest service log.
  void open_local_folder();
  void open_web();
  void open_plan_page();
  void show_in_folder(const std::string& relative);
  void open_log();

 private:
  enum class AnswerKind { Login, Command, CheckFolder, Status, ListFolders };

  // What the window keeps of a request until its answer is applied.
  struct Awaited {
    explicit Awaited(AnswerKind answer_kind) : kind(answer_kind) {}
    AnswerKind kind;
    std::uint64_t folder_node = 0;    // ListFolders: the node asked for; 0 for the top level
    PendingCheck checked;             // CheckFolder: the folder and mode that were checked
    bool folder_field_mount = false;  // Command: a `mount` of the folder screen's choices
  };

  // An error line that refuses the folder the field held when it arrived.
  struct FolderRefusal {
    std::string message;
    std::string local_folder;
  };

  std::uint64_t send(Request request, Awaited awaited, bool busy, bool start_service_first = false);
  void send_mount_request(MountRequest mount, bool folder_field_mount = false);
  void send_mount_of(std::string local_folder, SyncMode mode, bool confirmed);

  void apply(WorkerAnswer answer);
  void apply_login(const std::expected<Response, std::string>& outcome);
  void apply_command(const std::expected<Response, std::string>& outcome, bool folder_field_mount);
  void apply_check_folder(const std::expected<Response, std::string>& outcome,
                          const PendingCheck& checked);
  void apply_status_answer(const std::expected<Response, std::string>& outcome);
  void apply_list_folders(const std::expected<Response, std::string>& outcome,
                          std::uint64_t node_id);
  void apply_status(DaemonStatus status);
  void apply_dialog_outcome();
  void refuse_folder(std::string message);
  void drop_refusal_of_another_folder();
  std::vector<FolderNode> nodes_named(const std::vector<std::string>& names,
                                      std::string_view parent_path);
  void reopen_expanded(std::vector<FolderNode>& nodes);
  void send_listing(std::string path, std::uint64_t node_id);

  RequestSink& requests_;
  const platform::Clock& clock_;
  Launcher& launcher_;
  FolderDialog* const folder_dialog_;
  const std::shared_ptr<Waker> waker_;
  const std::shared_ptr<AnswerChannel> answers_;
  const std::expected<std::string, std::string> server_address_;
  const std::filesystem::path log_folder_;

  DaemonStatus status_;
  bool has_status_ = false;
  Screen screen_ = Screen::SignIn;
  SignInForm sign_in_;
  FolderSetup folder_;
  LeaveOutEditor leave_out_;
  std::optional<std::string> error_line_;
  std::optional<FolderRefusal> folder_refusal_;
  bool close_requested_ = false;
  std::uint64_t next_node_id_ = 1;

  // Where a folder dialog leaves its outcome for the main thread.
  struct DialogOutcome;
  const std::shared_ptr<DialogOutcome> dialog_outcome_;
  bool dialog_open_ = false;

  std::uint64_t next_token_ = 1;
  std::map<std::uint64_t, Awaited> awaited_;
  std::optional<std::uint64_t> busy_token_;
  std::optional<std::uint64_t> poll_token_;
  bool poll_owed_ = false;

  platform::MonoTime last_update_;
  platform::MonoTime last_poll_;
  std::optional<platform::MonoTime> last_sync_now_;
};

}  // namespace vandu::ui
