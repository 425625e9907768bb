// DownloaderApp's side of the flow: it feeds the flow the timers, the buttons and the worker
// events, draws the view that results and carries out the effect.
#include <exception>
#include <utility>
#include <variant>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "flow/texts.hpp"
#include "service/support_log/support_log.hpp"
#include "ui/desktop/show_in_folder.hpp"
#include "ui/downloader_app.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_thread.hpp"

namespace lumikon {

void DownloaderApp::_set_progress(double value, std::optional<QString> status) {
  LUMIKON_ASSERT_UI_THREAD();
  flow.set_progress(value, status ? std::optional(to_utf8(*status)) : std::nullopt);
  draw();
}

void DownloaderApp::_prepare_step_one() {
  LUMIKON_ASSERT_UI_THREAD();
  flow.prepare_step_one();
  draw();
  arm_preparation(STEP_DELAY, &DownloaderApp::_prepare_step_two);
}

void DownloaderApp::_prepare_step_two() {
  LUMIKON_ASSERT_UI_THREAD();
  flow.prepare_step_two();
  draw();
  arm_preparation(STEP_DELAY, &DownloaderApp::_prepare_complete);
}

void DownloaderApp::_prepare_complete() {
  LUMIKON_ASSERT_UI_THREAD();
  flow.prepare_complete(to_utf8(platform_value.get()));
  draw();
  code_entry->setFocus(Qt::OtherFocusReason);
}

void DownloaderApp::_activate() {
  LUMIKON_ASSERT_UI_THREAD();
  perform(flow.activate(to_utf8(code_value.get()), to_utf8(platform_value.get())));
}

void DownloaderApp::_open_telegram() {
  LUMIKON_ASSERT_UI_THREAD();
  perform(flow.open_telegram(config_data->TELEGRAM_URL));
}

void DownloaderApp::_poll_events() {
  LUMIKON_ASSERT_UI_THREAD();
  // Re-armed only once the queue is empty: events that arrive while a dialog below is open
  // wait in the queue and are handled in order after it closes.
  while (std::optional<WorkerEvent> event = events->try_take()) perform(flow.handle(*event));
  poll_timer->start(POLL_INTERVAL);
}

void DownloaderApp::perform(FlowEffect effect) {
  LUMIKON_ASSERT_UI_THREAD();
  // The view first: a dialog is modal, and the window behind it shows the new state meanwhile.
  draw();
  // The computer stays awake only while the flow is busy with a download.
  if (!flow.view().busy) sleep_inhibitor->release();
  std::visit([this](auto& request) { run(request); }, effect);
}

void DownloaderApp::draw() {
  const FlowView& view = flow.view();
  progress_value.set(view.progress);
  percent_value.set(to_qstring(view.percent));
  status_value.set(to_qstring(view.status));
  // Disabled while it has the focus, Continue would hand it on down the chain, to the ordering
  // button, where a Space press would open Telegram mid-download: the entry takes it instead.
  if (!view.continue_enabled() && focusWidget() == activate_button)
    code_entry->setFocus(Qt::OtherFocusReason);
  activate_button->setEnabled(view.continue_enabled());
  draw_taskbar();
  draw_announcement();
}

void DownloaderApp::draw_announcement() {
  const FlowView& view = flow.view();
  if (view.announcements == announced) return;
  announced = view.announcements;
  if (!announcer) announcer = options.announcer(*this);
  announcer->announce(to_qstring(view.announcement));
}

void DownloaderApp::draw_taskbar() {
  const FlowView& view = flow.view();
  // The system is told only of a change: a large file brings thousands of progress events.
  if (view.taskbar == taskbar_state && view.taskbar_per_mille == taskbar_per_mille) return;
  // The native window exists only once it is needed; by the first download it has long been
  // shown, so the taskbar has its button.
  if (!taskbar) taskbar = options.taskbar(static_cast<std::uintptr_t>(winId()));
  taskbar->show(view.taskbar, view.taskbar_per_mille);
  taskbar_state = view.taskbar;
  taskbar_per_mille = view.taskbar_per_mille;
}

void DownloaderApp::run(const ShowDialog& dialog) {
  // A modal dialog in a window the customer has put aside goes unseen: the taskbar button
  // flashes (the urgency hint on Linux, the Dock on macOS) first.
  if (dialog.alert && !isActiveWindow()) options.alert(this);
  const QString title = to_qstring(dialog.title);
  const QString text = to_qstring(dialog.text);
  switch (dialog.kind) {
    case DialogKind::information:
      if (dialog.saved_file.empty()) {
        options.dialogs->information(this, title, text);
      } else if (options.dialogs->saved(this, title, text)) {
        show_in_folder(dialog.saved_file, FolderOpener{options.open_url, options.session_bus});
      }
      break;
    case DialogKind::warning:
      options.dialogs->warning(this, title, text);
      break;
    case DialogKind::error:
      options.dialogs->error(this, title, text, with_support_log(to_qstring(dialog.details)));
      break;
  }
  flow.dialog_closed();
  draw();
}

QString DownloaderApp::with_support_log(QString details) const {
  // Support asks for the log by its place; without a home folder there is none.
  std::filesystem::path log;
  try {
    log = support_log_file(service_environment());
  } catch (const std::exception&) {
    return details;
  }
  if (!details.isEmpty()) details += QStringLiteral("\n\n");
  return details +
         to_qstring(fill(texts::SUPPORT_LOG_PLACE, place<"path">(to_utf8(path_to_qstring(log)))));
}

void DownloaderApp::run(StartActivation& activation) {
  access_code = activation.code;
  try {
    options.launcher->start_activation(service_environment(), std::move(activation.code),
                                       std::move(activation.platform_name));
  } catch (const std::exception& failure) {
    // No thread: report it like a worker would, so the window returns to Ready.
    events->put(ErrorEvent{failure.what()});
  }
}

void DownloaderApp::run(StartDownload& download) {
  try {
    ServiceEnvironment env = service_environment();
    env.secrets.push_back(access_code);
    options.launcher->start_download(std::move(env), std::move(download.descriptor));
    sleep_inhibitor->hold();
  } catch (const std::exception& failure) {
    events->put(ErrorEvent{failure.what()});
  }
}

void DownloaderApp::run(const OpenUrl& link) {
  if (options.open_url(QUrl(to_qstring(link.url)))) return;
  // No browser: the link, to be copied from the box.
  options.dialogs->link(this, to_qstring(texts::TELEGRAM_TITLE),
                        to_qstring(fill(texts::TELEGRAM_NO_BROWSER, place<"url">(link.url))),
                        to_qstring(link.url));
}

}  // namespace lumikon
