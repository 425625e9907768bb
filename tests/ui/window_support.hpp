#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "ui/downloader_app.hpp"
#include "ui/styles.hpp"

namespace lumikon {

// Calls the window's handlers and reads its private state; each read is named after the member it
// reads.
struct DownloaderAppProbe {
  static void _set_progress(DownloaderApp& w, double value,
                            std::optional<QString> status = std::nullopt) {
    w._set_progress(value, std::move(status));
  }
  static void _prepare_step_one(DownloaderApp& w) { w._prepare_step_one(); }
  static void _prepare_step_two(DownloaderApp& w) { w._prepare_step_two(); }
  static void _prepare_complete(DownloaderApp& w) { w._prepare_complete(); }
  static void _activate(DownloaderApp& w) { w._activate(); }
  static void _open_telegram(DownloaderApp& w) { w._open_telegram(); }
  static void _poll_events(DownloaderApp& w) { w._poll_events(); }

  static bool busy(const DownloaderApp& w) { return w.flow.view().busy; }
  static const std::string& fixed_platform(const DownloaderApp& w) { return w.fixed_platform; }
  static const LoaderConfig& config_data(const DownloaderApp& w) { return *w.config_data; }
  static EventQueue& events(DownloaderApp& w) { return *w.events; }
  static std::weak_ptr<EventQueue> events_handle(DownloaderApp& w) { return w.events; }
  static BoundValue<QString>& platform_value(DownloaderApp& w) { return w.platform_value; }
  static BoundValue<QString>& code_value(DownloaderApp& w) { return w.code_value; }
  static BoundValue<QString>& status_value(DownloaderApp& w) { return w.status_value; }
  static BoundValue<double>& progress_value(DownloaderApp& w) { return w.progress_value; }
  static BoundValue<QString>& percent_value(DownloaderApp& w) { return w.percent_value; }
  static QProgressBar* progress(DownloaderApp& w) { return w.progress; }
  static QLineEdit* code_entry(DownloaderApp& w) { return w.code_entry; }
  static QPushButton* activate_button(DownloaderApp& w) { return w.activate_button; }
  static QPushButton* telegram_button(DownloaderApp& w) { return w.telegram_button; }
  static QTimer* poll_timer(DownloaderApp& w) { return w.poll_timer; }
  static QTimer* prepare_timer(DownloaderApp& w) { return w.prepare_timer; }
};
using Probe = DownloaderAppProbe;

struct ShownDialog {
  // "information", "warning", "error", "saved" (with "Показать в папке") or "link"
  std::string kind;
  QString title;
  QString text;
  friend bool operator==(const ShownDialog&, const ShownDialog&) = default;
};

// Records each dialog and returns at once, as if the user had closed it straight away.
// `while_open` runs inside the call, standing for the time the dialog is on screen.
class RecordingPresenter final : public DialogPresenter {
 public:
  void information(QWidget*, const QString& title, const QString& text) override {
    show({"information", title, text});
  }
  void warning(QWidget*, const QString& title, const QString& text) override {
    show({"warning", title, text});
  }
  void error(QWidget*, const QString& title, const QString& text, const QString& details) override {
    error_details.push_back(details);
    show({"error", title, text});
  }
  bool saved(QWidget*, const QString& title, const QString& text) override {
    show({"saved", title, text});
    return press_show_in_folder;
  }
  void link(QWidget*, const QString& title, const QString& text, const QString& url) override {
    links.push_back(url);
    show({"link", title, text});
  }

  std::vector<ShownDialog> shown;
  std::vector<QString> error_details;  // of each error dialog, in order
  std::vector<QString> links;          // what each "link" dialog copies
  bool press_show_in_folder = false;   // the answer to a "saved" dialog
  std::function<void(const ShownDialog&)> while_open;

 private:
  void show(ShownDialog dialog) {
    shown.push_back(dialog);
    if (while_open) while_open(dialog);
  }
};

// Records what the window asks to start instead of starting threads.
class RecordingLauncher final : public WorkerLauncher {
 public:
  struct Activation {
    std::string code;
    std::string platform_name;
  };
  void start_activation(ServiceEnvironment env, std::string code,
                        std::string platform_name) override {
    environments.push_back(std::move(env));
    activations.push_back({std::move(code), std::move(platform_name)});
  }
  void start_download(ServiceEnvironment env, DownloadDescriptor descriptor) override {
    environments.push_back(std::move(env));
    downloads.push_back(std::move(descriptor));
  }

  std::vector<Activation> activations;
  std::vector<DownloadDescriptor> downloads;
  std::vector<ServiceEnvironment> environments;
};

// What the window asked its taskbar button to show, in order.
struct TaskbarCall {
  TaskbarState state;
  int per_mille;
  friend bool operator==(const TaskbarCall&, const TaskbarCall&) = default;
};

class RecordingTaskbar final : public TaskbarProgress {
 public:
  explicit RecordingTaskbar(std::shared_ptr<std::vector<TaskbarCall>> calls)
      : calls_(std::move(calls)) {}
  bool show(TaskbarState state, int per_mille) override {
    calls_->push_back({state, per_mille});
    return true;
  }

 private:
  std::shared_ptr<std::vector<TaskbarCall>> calls_;
};

class RecordingAnnouncer final : public Announcer {
 public:
  explicit RecordingAnnouncer(std::shared_ptr<std::vector<QString>> said)
      : said_(std::move(said)) {}
  void announce(const QString& text) override { said_->push_back(text); }

 private:
  std::shared_ptr<std::vector<QString>> said_;
};

// A bus address where no bus listens: windows under test never ask the machine's own login
// manager to keep it awake.
inline const std::string NO_BUS = "unix:path=/nonexistent/lumikon-test-bus";

// A window with every outside reach replaced by a recorder.
struct TestWindow {
  explicit TestWindow(LoaderConfig config = {"http://127.0.0.1:9/api", "https://t.example/x", ""},
                      HostKind host = HostKind::other, std::string sleep_bus = NO_BUS) {
    DownloaderOptions options;
    options.config = std::move(config);
    options.host = host;
    options.sleep_bus_address = std::move(sleep_bus);
    options.dialogs = dialogs;
    options.launcher = launcher;
    options.open_url = [this](const QUrl& url) {
      opened.push_back(url);
      return browser_opens;
    };
    options.taskbar = [this](std::uintptr_t native) {
      taskbar_windows.push_back(native);
      return std::make_unique<RecordingTaskbar>(taskbar_calls);
    };
    options.alert = [this](QWidget* alerted) {
      alerts.push_back(alerted);
      dialogs_before_alert.push_back(dialogs->shown.size());
    };
    options.announcer = [this](QWidget&) { return std::make_unique<RecordingAnnouncer>(said); };
    window = std::make_unique<DownloaderApp>(std::move(options));
  }

  DownloaderApp& operator*() { return *window; }

  std::shared_ptr<RecordingPresenter> dialogs = std::make_shared<RecordingPresenter>();
  std::shared_ptr<RecordingLauncher> launcher = std::make_shared<RecordingLauncher>();
  std::vector<QUrl> opened;
  bool browser_opens = true;  // what opening a link answers
  // The native handles the taskbar was made for, and what it was asked to show.
  std::vector<std::uintptr_t> taskbar_windows;
  std::shared_ptr<std::vector<TaskbarCall>> taskbar_calls =
      std::make_shared<std::vector<TaskbarCall>>();
  // Each window that asked for attention, with the number of dialogs shown before it did.
  std::vector<QWidget*> alerts;
  std::vector<std::size_t> dialogs_before_alert;
  // What screen readers were told, in order.
  std::shared_ptr<std::vector<QString>> said = std::make_shared<std::vector<QString>>();
  std::unique_ptr<DownloaderApp> window;
};

inline QString qs(const char* utf8) { return QString::fromUtf8(utf8); }

// Types `text` into `widget` one code point at a time, as a keyboard with that layout would
// (QTest::keyClicks handles Latin-1 only).
inline void type_text(QWidget* widget, const QString& text) {
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype units = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    const QString key = text.mid(i, units);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, key);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, key);
    QApplication::sendEvent(widget, &press);
    QApplication::sendEvent(widget, &release);
    i += units;
  }
}

// The label whose text is exactly `text`, or null.
inline QLabel* find_label(QWidget& root, const QString& text) {
  for (QLabel* label : root.findChildren<QLabel*>())
    if (label->text() == text) return label;
  return nullptr;
}

}  // namespace lumikon
