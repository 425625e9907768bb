#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QMainWindow>
#include <QString>
#include <QUrl>

#include "common/event_queue.hpp"
#include "config/config.hpp"
#include "desktop/sleep_inhibitor.hpp"
#include "desktop/taskbar.hpp"
#include "flow/download_flow.hpp"
#include "service/environment.hpp"
#include "ui/bound_value.hpp"
#include "ui/desktop/announcer.hpp"
#include "ui/dialogs.hpp"
#include "ui/worker_launcher.hpp"

class QBoxLayout;
class QCloseEvent;
class QMoveEvent;
class QShowEvent;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace lumikon {

// What the window takes from outside. The defaults are the program's own; tests replace
// the parts that reach beyond the process.
struct DownloaderOptions {
  // Read with load_config() when absent.
  std::optional<LoaderConfig> config;
  // Decides the preselected version when the build is not fixed to one.
  HostKind host = host_kind();
  std::shared_ptr<DialogPresenter> dialogs = std::make_shared<MessageBoxPresenter>();
  std::shared_ptr<WorkerLauncher> launcher = std::make_shared<ThreadWorkerLauncher>();
  // Opens the ordering contact, and a saved file's folder where the desktop cannot select the
  // file in it; QDesktopServices::openUrl when empty.
  std::function<bool(const QUrl&)> open_url;
  // D-Bus address of the session bus that shows a saved file; empty: the user's own.
  QString session_bus;
  // Handed to each worker as it is, with the window's configuration and event queue in place of
  // its own: the workers' defaults stay in one place, and the program leaves them there.
  ServiceEnvironment service;
  // Linux: the D-Bus where the login manager is asked to keep the computer awake during a
  // download; the system bus when empty.
  std::string sleep_bus_address;
  // The window's taskbar button, made from the window's native handle the first time a
  // download shows on it.
  std::function<std::unique_ptr<TaskbarProgress>(std::uintptr_t window)> taskbar =
      make_system_taskbar;
  // Draws the customer's attention to the window; QApplication::alert when empty.
  std::function<void(QWidget*)> alert;
  // Tells the system's screen reader what the status line says, made for the window the first
  // time there is something to tell.
  std::function<std::unique_ptr<Announcer>(QWidget&)> announcer = make_system_announcer;
};

// 700 x 540, or less where the screen's usable area is smaller: `usable` is the screen's free
// area less the window's frame, so that the frame too stays on the screen.
QSize window_minimum_size(QSize usable);

// The one window, all on the UI thread: its widgets draw the flow's view, and the window carries
// out what the flow asks for (dialogs, workers, the browser).
class DownloaderApp : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds POLL_INTERVAL{100};
  static constexpr std::chrono::milliseconds FIRST_STEP_DELAY{250};
  static constexpr std::chrono::milliseconds STEP_DELAY{350};

  explicit DownloaderApp(DownloaderOptions options = {}, QWidget* parent = nullptr);
  ~DownloaderApp() override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // The window manager may tell the frame only after the window has shown.
  void moveEvent(QMoveEvent* event) override;

 private:
  friend struct DownloaderAppProbe;  // tests call the handlers and read the state below

  // The handlers the flow and the timers call.
  // Value clamped to 0..100; the percent label shows its integer part. A null status leaves
  // the status line as it is.
  void _set_progress(double value, std::optional<QString> status = std::nullopt);
  void _prepare_step_one();
  void _prepare_step_two();
  void _prepare_complete();
  void _activate();
  void _open_telegram();
  void _poll_events();

  // The minimum size within the screen's usable area.
  void fit_to_screen();
  void _configure_style();
  void _build_interface();
  // Parts of the card, top to bottom; each adds its widgets to the card's layout.
  void add_platform_choice(QBoxLayout* card_layout);
  void add_progress_area(QBoxLayout* card_layout);
  void add_code_row(QBoxLayout* card_layout);
  void add_order_area(QBoxLayout* card_layout);
  void arm_preparation(std::chrono::milliseconds delay, void (DownloaderApp::*step)());
  ServiceEnvironment service_environment() const;
  // Draws the flow's view, then carries out the effect.
  void perform(FlowEffect effect);
  void draw();
  void draw_taskbar();
  void draw_announcement();
  // An error's details, ending with the place of the support log.
  QString with_support_log(QString details) const;
  void run(std::monostate) {}
  void run(const ShowDialog& dialog);
  void run(StartActivation& activation);
  void run(StartDownload& download);
  void run(const OpenUrl& link);

  DownloaderOptions options;

  std::shared_ptr<const LoaderConfig> config_data;
  std::shared_ptr<EventQueue> events;
  std::string fixed_platform;
  DownloadFlow flow;
  // The code of the last activation: the download it leads to never logs it either.
  std::string access_code;

  BoundValue<QString> platform_value;
  BoundValue<QString> code_value;
  BoundValue<QString> status_value;
  BoundValue<double> progress_value;
  BoundValue<QString> percent_value;

  QProgressBar* progress = nullptr;
  QLineEdit* code_entry = nullptr;
  QPushButton* activate_button = nullptr;
  QPushButton* telegram_button = nullptr;

  // Held from the download's start until the flow is no longer busy with it.
  std::unique_ptr<SleepInhibitor> sleep_inhibitor;
  // Made when the button first has something to show; what it shows now.
  std::unique_ptr<TaskbarProgress> taskbar;
  TaskbarState taskbar_state = TaskbarState::none;
  int taskbar_per_mille = 0;
  std::unique_ptr<Announcer> announcer;
  std::uint64_t announced = 0;  // the flow's count of announcements already told

  bool screen_watched = false;
  QTimer* poll_timer = nullptr;
  QTimer* prepare_timer = nullptr;
  void (DownloaderApp::*next_preparation_step)() = nullptr;
};

}  // namespace lumikon
