#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/thread_owner.hpp"
#include "common/worker_event.hpp"
#include "desktop/taskbar.hpp"

namespace lumikon {

// What the window shows of the flow. Continue is enabled exactly when the flow is not busy.
struct FlowView {
  double progress = 0.0;
  std::string percent = "0%";
  std::string status;
  bool busy = false;
  // The window's taskbar button: the download's own share of the bar, in thousandths, and
  // whether it runs, waits to be resumed or has failed.
  TaskbarState taskbar = TaskbarState::none;
  int taskbar_per_mille = 0;
  // What screen readers are told: the latest status worth saying, and how many have been said.
  // A window announces `announcement` whenever the count changes.
  std::string announcement;
  std::uint64_t announcements = 0;

  bool continue_enabled() const { return !busy; }
};

enum class DialogKind { information, warning, error };

// Effects: what the flow asks its window to do after it has drawn the new view.
struct ShowDialog {
  DialogKind kind;
  std::string title;
  std::string text;
  std::string details = {};               // the technical cause of an error, for support
  std::filesystem::path saved_file = {};  // offered to be shown in its folder
  // The end of an activation or a download: a window the customer has put aside asks for
  // attention before the dialog shows.
  bool alert = false;
  friend bool operator==(const ShowDialog&, const ShowDialog&) = default;
};

struct StartActivation {
  std::string code;
  std::string platform_name;
  friend bool operator==(const StartActivation&, const StartActivation&) = default;
};

struct StartDownload {
  DownloadDescriptor descriptor;
  friend bool operator==(const StartDownload&, const StartDownload&) = default;
};

struct OpenUrl {
  std::string url;
  friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};

using FlowEffect =
    std::variant<std::monostate, ShowDialog, StartActivation, StartDownload, OpenUrl>;

// The window's flow without the window: the preparation steps, the Continue press, the ordering
// contact and the workers' events, each turned into a new view and at most one effect. Texts are
// UTF-8; nothing here knows of Qt, so it runs without a display.
class DownloadFlow {
 public:
  static constexpr std::size_t MIN_CODE_LENGTH = 5;  // code points, after trimming
  static constexpr double PROGRESS_STEP_ONE = 18;
  static constexpr double PROGRESS_STEP_TWO = 34;
  static constexpr double PROGRESS_READY = 50;  // also where a check starts and an error returns
  static constexpr double PROGRESS_ACCEPTED = 51;
  static constexpr double PROGRESS_DONE = 100;
  // Transfer progress is announced only once this much more of the file has arrived, in
  // thousandths, or once this long has passed since the last announcement: never per block.
  static constexpr int ANNOUNCE_PROGRESS_STEP = 100;
  static constexpr std::chrono::seconds ANNOUNCE_PROGRESS_INTERVAL{30};

  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  explicit DownloadFlow(Clock now = &std::chrono::steady_clock::now);

  const FlowView& view() const { return view_; }

  // Value clamped to 0..100 (NaN to 0); the percent text is its integer part. No status leaves
  // the status line as it is.
  void set_progress(double value, std::optional<std::string> status = std::nullopt);

  void prepare_step_one();
  void prepare_step_two();
  // Names the platform chosen at this moment: "mac" or, for anything else, Windows.
  void prepare_complete(std::string_view platform_name);

  // The Continue press with the entry's text as typed.
  FlowEffect activate(std::string_view typed_code, std::string_view platform_name);
  FlowEffect open_telegram(std::string_view url);
  FlowEffect handle(const WorkerEvent& event);
  // The dialog the flow asked for has been closed: a failure has been seen, and the taskbar
  // button shows nothing again.
  void dialog_closed();

 private:
  FlowEffect on(const DownloadEvent& event);
  FlowEffect on(const ProgressEvent& event);
  FlowEffect on(const CompleteEvent& event);
  FlowEffect on(const ErrorEvent& event);
  void set_taskbar(TaskbarState state, int per_mille);
  // The status line as it now stands is told to screen readers.
  void announce();

  FlowView view_;
  Clock now_;
  std::chrono::steady_clock::time_point announced_at_{};
  int announced_per_mille_ = 0;  // of the last transfer progress announced
  bool was_waiting_ = false;     // the last progress was a break waiting to be resumed
  // The flow runs on the thread that made it: the UI thread.
  ThreadOwner owner_;
};

}  // namespace lumikon
