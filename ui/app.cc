// The window's state between frames, and the rules by which answers change it.
#include "ui/app.h"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "ui/account_view.h"
#include "ui/ignore_file_store.h"
#include "ui/service_log.h"

namespace vandu::ui {

namespace {

// Sends requests under tokens and applies their answers on the main thread. send() records what
// each token awaits; update() drains the answer channel, and apply() looks the token up, ends the
// wait or the poll that it belongs to and passes the outcome to the method for its kind. That
// method changes the screen, the forms or an error text, and may send a follow-up request. A
// folder dialog's result arrives through a shared record that update() reads after the answers. A
// status also overwrites parts of the forms, so they follow the service.
bool is_sign_in_screen(Screen screen) {
  return screen == Screen::SignIn || screen == Screen::TwoStep;
}

// A status that names a folder overwrites the folder form, so polling on the folder screen would
// put the service's values back over the user's edits.
bool is_polled_screen(Screen screen) {
  return screen == Screen::SignIn || screen == Screen::Status || screen == Screen::Account;
}

// A restore of the remembered sign-in is under way, which the sign-in screen tells in place of
// the form. An older service never names one; a signed-in one has none left to tell.
bool restore_pending(const DaemonStatus& status) {
  return status.restoring_as && !status.logged_in_as;
}

// Answers of a kind that the request does not expect are dropped without a word.
template <typename Kind>
const Kind* reply_as(const std::expected<Response, std::string>& outcome) {
  // Null stands both for a failed request and for a reply of another kind, so callers look at the
  // outcome itself first to handle the failure.
  return outcome ? std::get_if<Kind>(&*outcome) : nullptr;
}

}  // namespace

struct App::DialogOutcome {
  std::mutex mu;
  // The outer optional tells whether the dialog has ended, the inner one whether it gave a folder;
  // an ended dialog without a folder is an engaged outer value holding an empty inner one.
  std::optional<std::optional<std::string>> folder;  // set once the dialog has ended
};

// Members are initialised in the order in which the class declares them, and some depend on it:
// waker_ copies the waker before answers_ moves it away, last_update_ reads clock_, and last_poll_
// copies last_update_.
App::App(AppServices services, AppSettings settings)
    : requests_(services.requests),
      clock_(services.clock),
      launcher_(services.launcher),
      folder_dialog_(services.folder_dialog),
      waker_(services.waker),
      answers_(std::make_shared<AnswerChannel>(std::move(services.waker))),
      server_address_(std::move(settings.server_address)),
      log_folder_(std::move(settings.log_folder)),
      dialog_outcome_(std::make_shared<DialogOutcome>()),
      last_update_(clock_.monotonic_now()),
      last_poll_(last_update_) {
  folder_.local_folder = std::move(settings.local_folder);
  poll_status();
}

App::~App() {
  // The channel is shared, so a sender that still holds it can post after the window has gone;
  // closing it makes post() drop such an answer.
  answers_->close();
}

void App::update() {
  last_update_ = clock_.monotonic_now();
  for (WorkerAnswer& answer : answers_->take_all()) {
    apply(std::move(answer));
  }
  apply_dialog_outcome();
  drop_refusal_of_another_folder();
  if (!close_requested_ && is_polled_screen(screen_) && !busy() && !poll_token_ &&
      last_update_ - last_poll_ > kPollInterval) {
    poll_status();
  }
}

void App::show(Screen screen) {
  // Going between the sign-in and two-step screens keeps both secrets, because the login with a
  // code sends the password a second time.
  if (is_sign_in_screen(screen_) && !is_sign_in_screen(screen)) {
    sign_in_.password.clear();
    sign_in_.code.clear();
  }
  screen_ = screen;
}

bool App::daemon_version_mismatch() const {
  return status_.logged_in_as.has_value() && status_.daemon_version != kWindowVersion;
}

std::uint64_t App::send(Request request, Awaited awaited, bool busy, bool start_service_first) {
  const std::uint64_t token = next_token_++;
  awaited_.emplace(token, std::move(awaited));
  // If two busy requests overlap, the later one takes over the wait, and the earlier one's answer
  // no longer ends it.
  if (busy) {
    busy_token_ = token;
  }
  requests_.send(OutgoingRequest{token, std::move(request), start_service_first}, answers_);
  return token;
}

void App::poll_status() {
  if (poll_token_) {
    // The poll on its way may have been answered before the change that the caller wants to see,
    // so a further one is owed. However many calls come in meanwhile, the flag stands for a single
    // follow-up, which apply() sends.
    poll_owed_ = true;
    return;
  }
  last_poll_ = clock_.monotonic_now();
  poll_token_ = send(StatusRequest{}, Awaited(AnswerKind::Status), false);
}

void App::send_login(bool with_code) {
  clear_error_line();
  if (!server_address_) {
    error_line_ = server_address_.error();
    return;
  }
  // The secrets are copied straight into the request, which wipes them when it is released.
  LoginRequest login;
  login.server = *server_address_;
  login.email = sign_in_.email;
  login.password.assign(sign_in_.password.view());
  if (with_code) {
    login.code.emplace(sign_in_.code.view());
  }
  login.remember = sign_in_.remember;
  send(std::move(login), Awaited(AnswerKind::Login), true);
}

void App::send_logout() {
  clear_error_line();
  // Awaited as a Login answer: an OK reply then wipes the secrets and polls, and the status that
  // names no account leads to the sign-in screen. A Command answer would show the status screen
  // first.
  send(LogoutRequest{}, Awaited(AnswerKind::Login), true);
}

void App::send_check_folder() {
  clear_error_line();
  folder_.pending_check.reset();
  // What is checked travels with the token, so apply_check_folder() can compare it with the form
  // as it stands when the answer comes.
  Awaited awaited(AnswerKind::CheckFolder);
  awaited.checked.local_folder = folder_.local_folder;
  awaited.checked.mode = folder_.mode;
  send(CheckFolderRequest{folder_.local_folder, folder_.mode}, std::move(awaited), true);
}

void App::send_mount(bool confirmed) {
  send_mount_of(folder_.local_folder, folder_.mode, confirmed);
}

void App::send_mount_of(std::string local_folder, SyncMode mode, bool confirmed) {
  send_mount_request(mount_request(folder_, std::move(local_folder), mode, confirmed), true);
}

void App::send_mount_request(MountRequest mount, bool folder_field_mount) {
  clear_error_line();
  folder_.pending_check.reset();
  Awaited awaited(AnswerKind::Command);
  awaited.folder_field_mount = folder_field_mount;
  send(std::move(mount), std::move(awaited), true);
}

void App::send_command(const CommandRequest& command) {
  clear_error_line();
  const bool busy = std::holds_alternative<UnmountRequest>(command) ||
                    std::holds_alternative<ResolveGuardRequest>(command) ||
                    std::holds_alternative<AcceptDeletionsRequest>(command);
  if (std::holds_alternative<SyncNowRequest>(command)) {
    last_sync_now_ = clock_.monotonic_now();
  }
  // std::visit needs one result type for all alternatives, hence the explicit conversion of each
  // to Request.
  Request request = std::visit([](const auto& kind) -> Request { return kind; }, command);
  send(std::move(request), Awaited(AnswerKind::Command), busy);
}

void App::request_top_folders() {
  // Id 0 means the top level; nodes are numbered from 1, so none can be mistaken for it.
  send_listing("", 0);
}

void App::request_subfolders(const FolderNode& node) {
  send_listing(node.path, node.id);
}

void App::send_listing(std::string path, std::uint64_t node_id) {
  Awaited awaited(AnswerKind::ListFolders);
  awaited.folder_node = node_id;
  send(ListFoldersRequest{std::move(path)}, std::move(awaited), false);
}

void App::request_top_folders_if_missing() {
  if (!folder_.folder_tree && !folder_.root_requested && !folder_.root_error) {
    folder_.root_requested = true;
    request_top_folders();
  }
}

void App::switch_tab(Screen tab) {
  if (tab == screen_) {
    return;
  }
  clear_error_line();
  folder_.confirm_stop = false;
  // Lets request_top_folders_if_missing() ask again even if an earlier listing has not been
  // answered.
  folder_.root_requested = false;
  if (tab == Screen::Folders) {
    folder_.pending_check.reset();
    folder_.forget_folder_tree();
  } else if (tab == Screen::LeaveOut) {
    load_leave_out_rules();
  }
  show(tab);
}

void App::cancel_folder_setup() {
  show(Screen::Status);
  clear_error_line();
  folder_.confirm_stop = false;
}

void App::stop_syncing() {
  folder_.confirm_stop = false;
  send_command(UnmountRequest{});
}

void App::start_syncing() {
  if (auto mount = saved_mount_request(status_)) {
    send_mount_request(std::move(*mount));
  }
}

bool App::folder_dialog_available() const {
  return folder_dialog_ != nullptr && folder_dialog_->available();
}

void App::browse_for_folder() {
  if (dialog_open_ || !folder_dialog_available()) {
    return;
  }
  dialog_open_ = true;
  folder_dialog_->open(
      [outcome = dialog_outcome_, waker = waker_](std::optional<std::string> folder) {
        {
          std::lock_guard lock(outcome->mu);
          outcome->folder = std::move(folder);
        }
        if (waker) {
          waker->wake();
        }
      });
}

void App::apply_dialog_outcome() {
  if (!dialog_open_) {
    return;
  }
  std::optional<std::optional<std::string>> ended;
  {
    std::lock_guard lock(dialog_outcome_->mu);
    // Taking the value out leaves the slot empty, so one outcome is applied once and the next
    // dialog starts without a stale one.
    ended = std::exchange(dialog_outcome_->folder, std::nullopt);
  }
  if (!ended) {
    return;
  }
  // Only now may another dialog open; until its outcome has been read, browse_for_folder()
  // refuses, so no second dialog can overwrite it. A dialog that gave no folder leaves the field
  // as it was.
  dialog_open_ = false;
  if (*ended) {
    folder_.local_folder = std::move(**ended);
  }
}

void App::refuse_folder(std::string message) {
  error_line_ = message;
  folder_refusal_ = FolderRefusal{std::move(message), folder_.local_folder};
}

void App::drop_refusal_of_another_folder() {
  if (!folder_refusal_) {
    return;
  }
  // An error line that has since been replaced or cleared is no longer the refusal.
  if (error_line_ != folder_refusal_->message) {
    folder_refusal_.reset();
  } else if (folder_.local_folder != folder_refusal_->local_folder) {
    folder_refusal_.reset();
    clear_error_line();
  }
}

std::optional<std::string> App::rules_folder() const {
  return status_.syncing_path ? status_.syncing_path : status_.saved_path;
}

void App::load_leave_out_rules() {
  IgnoreChoices choices;
  if (const auto folder = rules_folder()) {
    if (auto text = read_ignore_file(*folder)) {
      choices = read_ignore_choices(*text);
    }
  }
  leave_out_.ticked_presets = std::move(choices.ticked_presets);
  leave_out_.own_rules = std::move(choices.own_rules);
  leave_out_.tester_text.clear();
}

void App::save_leave_out_rules() {
  const auto folder = rules_folder();
  if (!folder) {
    error_line_ = "Could not save the rules: no folder is set up for syncing";
    return;
  }
  const IgnoreChoices choices = leave_out_.choices();
  const auto saved = has_rules(choices) ? write_ignore_file(*folder, build_ignore_file(choices))
                                        : remove_ignore_file(*folder);
  if (!saved) {
    error_line_ = fmt::format("Could not save the rules: {}", saved.error().text());
    return;
  }
  show(Screen::Status);
  clear_error_line();
  send_command(SyncNowRequest{});
}

void App::cancel_leave_out() {
  show(Screen::Status);
  clear_error_line();
}

void App::retry_service() {
  if (busy()) {
    return;
  }
  // Sent directly and not through poll_status(), so that it can be busy and start the service. Its
  // token is never poll_token_, so its answer leaves a poll that is still on its way alone.
  send(StatusRequest{}, Awaited(AnswerKind::Status), true, true);
}

void App::handle_service_error(std::string_view text) {
  if (text == kServiceNotRunning) {
    if (has_status_) {
      // The request to close also keeps update() and apply() from sending further polls.
      close_requested_ = true;
    } else {
      show(Screen::ServiceDown);
    }
    return;
  }
  error_line_ = fmt::format(
      "The Vandu background service did not answer properly ({}). It may be an older version "
      "still running: quit Vandu from the tray icon and open it again.",
      text);
}

std::optional<std::string> App::restore_notice() const {
  if (!restore_pending(status_)) {
    return std::nullopt;
  }
  if (status_.restore_retrying) {
    return fmt::format("Signing in as {}... the server can't be reached; trying again",
                       *status_.restoring_as);
  }
  return fmt::format("Signing in as {}...", *status_.restoring_as);
}

bool App::sign_in_form_shown() const {
  return sign_in_.another_account || !restore_notice();
}

void App::sign_in_as_another_account() {
  sign_in_.another_account = true;
  sign_in_.focus_request = true;
}

bool App::sign_in_enabled() const {
  return sign_in_form_shown() && !busy() && !sign_in_.email.empty() && !sign_in_.password.empty();
}

void App::submit_sign_in() {
  if (sign_in_enabled()) {
    send_login(false);
  }
}

bool App::verify_enabled() const {
  return !busy() && !sign_in_.code.empty();
}

void App::submit_code() {
  if (verify_enabled()) {
    send_login(true);
  }
}

void App::back_to_sign_in() {
  show(Screen::SignIn);
  sign_in_.focus_request = true;
  clear_error_line();
}

void App::change_folder() {
  folder_.pending_check.reset();
  folder_.forget_folder_tree();
  clear_error_line();
  show(Screen::Folders);
}

void App::open_local_folder() {
  launcher_.open_folder(folder_.local_folder);
}

void App::open_web() {
  if (!server_address_) {
    error_line_ = server_address_.error();
    return;
  }
  launcher_.open_web_page(*server_address_);
}

void App::open_plan_page() {
  if (!server_address_) {
    error_line_ = server_address_.error();
    return;
  }
  launcher_.open_web_page(plan_page_address(*server_address_));
}

void App::show_in_folder(const std::string& relative) {
  // The paths of activity and problems lie in the folder the service syncs, whatever the folder
  // screen holds meanwhile.
  const auto& synced = status_.syncing_path ? status_.syncing_path : status_.saved_path;
  if (synced) {
    launcher_.show_in_folder(*synced, relative);
  }
}

void App::open_log() {
  launcher_.open_text_file(service_log_to_open(log_folder_));
}

void App::apply(WorkerAnswer answer) {
  const auto found = awaited_.find(answer.token);
  if (found == awaited_.end()) {
    return;
  }
  const Awaited awaited = std::move(found->second);
  awaited_.erase(found);
  if (busy_token_ == answer.token) {
    busy_token_.reset();
  }
  switch (awaited.kind) {
    case AnswerKind::Login:
      apply_login(answer.outcome);
      return;
    case AnswerKind::Command:
      apply_command(answer.outcome, awaited.folder_field_mount);
      return;
    case AnswerKind::CheckFolder:
      apply_check_folder(answer.outcome, awaited.checked);
      return;
    case AnswerKind::ListFolders:
      apply_list_folders(answer.outcome, awaited.folder_node);
      return;
    case AnswerKind::Status:
      if (poll_token_ != answer.token) {
        apply_status_answer(answer.outcome);
        return;
      }
      poll_token_.reset();
      apply_status_answer(answer.outcome);
      if (std::exchange(poll_owed_, false) && !close_requested_) {
        poll_status();
      }
      return;
  }
}

void App::apply_login(const std::expected<Response, std::string>& outcome) {
  if (!outcome) {
    handle_service_error(outcome.error());
  } else if (const auto* error = reply_as<ErrorResponse>(outcome)) {
    error_line_ = error->message;
  } else if (reply_as<TotpRequiredResponse>(outcome)) {
    show(Screen::TwoStep);
    sign_in_.focus_request = true;
  } else if (reply_as<OkResponse>(outcome)) {
    // The screen does not change here: it moves when the status answer shows whether an account is
    // signed in. After an error above, the typed secrets stay for another try.
    sign_in_.password.clear();
    sign_in_.code.clear();
    poll_status();
  }
}

void App::apply_command(const std::expected<Response, std::string>& outcome,
                        bool folder_field_mount) {
  if (!outcome) {
    handle_service_error(outcome.error());
  } else if (const auto* error = reply_as<ErrorResponse>(outcome)) {
    if (folder_field_mount) {
      refuse_folder(error->message);
    } else {
      error_line_ = error->message;
    }
  } else if (reply_as<OkResponse>(outcome)) {
    show(Screen::Status);
    poll_status();
  }
}

void App::apply_check_folder(const std::expected<Response, std::string>& outcome,
                             const PendingCheck& checked) {
  if (!outcome) {
    handle_service_error(outcome.error());
    return;
  }
  // Warnings about a folder or a mode that the user has since changed mean nothing.
  if (folder_.local_folder != checked.local_folder || folder_.mode != checked.mode) {
    return;
  }
  if (reply_as<ErrorResponse>(outcome)) {
    // A service that does not know the check makes its own on `mount`.
    send_mount_of(checked.local_folder, checked.mode, false);
  } else if (const auto* check = reply_as<FolderCheckResponse>(outcome)) {
    if (check->problem) {
      refuse_folder(*check->problem);
    } else if (check->warnings.empty()) {
      send_mount_of(checked.local_folder, checked.mode, true);
    } else {
      folder_.pending_check = PendingCheck{check->warnings, checked.local_folder, checked.mode};
    }
  }
}

void App::apply_status_answer(const std::expected<Response, std::string>& outcome) {
  if (!outcome) {
    handle_service_error(outcome.error());
  } else if (const auto* status = reply_as<DaemonStatus>(outcome)) {
    apply_status(*status);
  }
}

void App::apply_list_folders(const std::expected<Response, std::string>& outcome,
                             std::uint64_t node_id) {
  if (!outcome) {
    handle_service_error(outcome.error());
    return;
  }
  const auto* error = reply_as<ErrorResponse>(outcome);
  const auto* folders = reply_as<FoldersResponse>(outcome);
  if (error == nullptr && folders == nullptr) {
    return;
  }
  if (node_id == 0) {
    folder_.root_requested = false;
    if (error != nullptr) {
      // Kept in the folder form and not in the error line; while it stands,
      // request_top_folders_if_missing() sends nothing.
      folder_.root_error = error->message;
      return;
    }
    folder_.folder_tree = nodes_named(folders->names, "");
    reopen_expanded(*folder_.folder_tree);
    return;
  }
  // Ids run on from one tree to the next, so a late listing for a node of a replaced tree finds no
  // match instead of filling the wrong folder.
  FolderNode* node =
      folder_.folder_tree ? find_tree_node_by_id(*folder_.folder_tree, node_id) : nullptr;
  if (node == nullptr) {
    return;  // the folder is no longer in the tree
  }
  node->loading = false;
  if (error != nullptr) {
    node->error = error->message;
    return;
  }
  node->children = nodes_named(folders->names, node->path);
  reopen_expanded(*node->children);
}

std::vector<FolderNode> App::nodes_named(const std::vector<std::string>& names,
                                         std::string_view parent_path) {
  std::vector<FolderNode> nodes;
  nodes.reserve(names.size());
  for (const std::string& name : names) {
    // A name that is not one step of a path would make the path of another folder.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      continue;
    }
    FolderNode node;
    node.id = next_node_id_++;
    node.name = name;
    // The name "Trips" under "Photos" gives "Photos/Trips"; at the top level the path is the bare
    // name, with no leading slash.
    node.path = parent_path.empty() ? name : fmt::format("{}/{}", parent_path, name);
    nodes.push_back(std::move(node));
  }
  return nodes;
}

void App::reopen_expanded(std::vector<FolderNode>& nodes) {
  for (FolderNode& node : nodes) {
    // Expansion is remembered by path because relisted folders get new ids. The tree reopens one
    // level per answer: with "a" and "a/b" expanded, the top-level answer requests "a", and the
    // answer to that requests "a/b".
    if (folder_.expanded.contains(node.path)) {
      node.expanded = true;
      node.loading = true;
      request_subfolders(node);
    }
  }
}

void App::apply_status(DaemonStatus status) {
  has_status_ = true;
  if (screen_ == Screen::ServiceDown) {
    show(Screen::SignIn);
    sign_in_.focus_request = true;
  }
  const bool on_sign_in = is_sign_in_screen(screen_);
  if (status.logged_in_as) {
    sign_in_.email = *status.logged_in_as;
    if (on_sign_in) {
      show(status.syncing_path || status.saved_path ? Screen::Status : Screen::Folders);
    }
  } else if (!on_sign_in) {
    show(Screen::SignIn);
    sign_in_.focus_request = true;
    sign_in_.email.clear();
  }

  if (status.syncing_path) {
    folder_.local_folder = *status.syncing_path;
    folder_.unticked = {status.excluded.begin(), status.excluded.end()};
  } else if (status.saved_path) {
    folder_.local_folder = *status.saved_path;
    folder_.unticked = {status.saved_excluded.begin(), status.saved_excluded.end()};
  }
  if (const auto mode = status.mode ? status.mode : status.saved_mode) {
    folder_.mode = *mode;
    folder_.upload_new_only =
        status.syncing_path ? status.upload_new_only : status.saved_upload_new_only;
  }
  // The choice of another account lasts as long as the restore it was made against.
  if (!restore_pending(status)) {
    sign_in_.another_account = false;
  }
  status_ = std::move(status);
}

}  // namespace vandu::ui
