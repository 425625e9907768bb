// The flow half of DownloaderApp: the preparation sequence, the two buttons and the event pump.
#include <algorithm>
#include <charconv>
#include <exception>
#include <utility>
#include <variant>

#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "config/utf8.hpp"
#include "ui/downloader_app.hpp"
#include "ui/qt_text.hpp"
#include "ui/texts.hpp"

namespace lumikon {
namespace {

// Integer part and "%", written without the locale.
QString percent_text(double value) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<int>(value));
  return QString::fromLatin1(digits, result.ptr - digits) + QLatin1Char('%');
}

}  // namespace

void DownloaderApp::_set_progress(double value, std::optional<QString> status) {
  // Written this way round so that a NaN lands at 0 as well.
  value = value > 0.0 ? std::min(value, 100.0) : 0.0;
  progress_value.set(value);
  percent_value.set(percent_text(value));
  if (status) status_value.set(std::move(*status));
}

void DownloaderApp::_prepare_step_one() {
  _set_progress(18, to_qstring(texts::STATUS_STEP_ONE));
  arm_preparation(STEP_DELAY, &DownloaderApp::_prepare_step_two);
}

void DownloaderApp::_prepare_step_two() {
  _set_progress(34, to_qstring(texts::STATUS_STEP_TWO));
  arm_preparation(STEP_DELAY, &DownloaderApp::_prepare_complete);
}

void DownloaderApp::_prepare_complete() {
  const QString system = platform_value.get() == QLatin1String("mac") ? QStringLiteral("Mac")
                                                                       : QStringLiteral("Windows");
  _set_progress(50, to_qstring(texts::STATUS_READY_BEFORE) + system +
                        to_qstring(texts::STATUS_READY_AFTER));
  code_entry->setFocus(Qt::OtherFocusReason);
}

void DownloaderApp::_activate() {
  if (busy) return;
  std::string code = trim_unicode(to_utf8(code_value.get()));
  if (code_point_count(code) < static_cast<std::size_t>(MIN_CODE_LENGTH)) {
    options_.dialogs->warning(this, to_qstring(texts::CODE_TITLE),
                              to_qstring(texts::CODE_TOO_SHORT));
    return;
  }
  busy = true;
  activate_button->setEnabled(false);
  _set_progress(50, to_qstring(texts::STATUS_CHECKING));
  try {
    options_.launcher->start_activation(service_environment(), std::move(code),
                                        to_utf8(platform_value.get()));
  } catch (const std::exception& failure) {
    // No thread: report it like a worker would, so the window returns to Ready.
    events->put(ErrorEvent{failure.what()});
  }
}

void DownloaderApp::_open_telegram() {
  const std::string& url = config_data->TELEGRAM_URL;
  if (url.empty()) {
    options_.dialogs->information(this, to_qstring(texts::TELEGRAM_TITLE),
                                  to_qstring(texts::TELEGRAM_MISSING));
    return;
  }
  options_.open_url(QUrl(to_qstring(url)));
}

void DownloaderApp::_poll_events() {
  // Re-armed only once the queue is empty: events that arrive while a dialog below is open
  // wait in the queue and are handled in order after it closes.
  while (std::optional<WorkerEvent> event = events->try_take()) {
    std::visit([this](const auto& payload) { handle(payload); }, *event);
  }
  poll_timer_->start(POLL_INTERVAL);
}

void DownloaderApp::handle(const DownloadEvent& event) {
  _set_progress(51, to_qstring(texts::STATUS_ACCEPTED));
  try {
    options_.launcher->start_download(service_environment(), event.descriptor);
  } catch (const std::exception& failure) {
    events->put(ErrorEvent{failure.what()});
  }
}

void DownloaderApp::handle(const ProgressEvent& event) {
  _set_progress(event.value, to_qstring(event.status));
}

void DownloaderApp::handle(const CompleteEvent& event) {
  busy = false;
  activate_button->setEnabled(true);
  _set_progress(100, to_qstring(texts::STATUS_DONE));
  options_.dialogs->information(
      this, to_qstring(texts::COMPLETE_TITLE),
      to_qstring(texts::COMPLETE_MESSAGE) + QLatin1Char('\n') + path_to_qstring(event.path));
}

void DownloaderApp::handle(const ErrorEvent& event) {
  busy = false;
  activate_button->setEnabled(true);
  _set_progress(50, to_qstring(texts::STATUS_RETRY));
  options_.dialogs->error(this, to_qstring(texts::ERROR_TITLE), to_qstring(event.message));
}

}  // namespace lumikon
