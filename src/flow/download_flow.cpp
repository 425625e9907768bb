#include "flow/download_flow.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <utility>

#include "config/host.hpp"
#include "config/utf8.hpp"
#include "flow/texts.hpp"
#include "service/progress_text.hpp"

namespace lumikon {
namespace {

// Integer part and "%", written without the locale. The value is already within 0..100.
std::string percent_text(double value) {
  char digits[8];
  const auto result = std::to_chars(digits, digits + sizeof digits, static_cast<int>(value));
  return std::string(digits, result.ptr) + '%';
}

// The transfer's own share of a bar value, in thousandths: the bar's lower half belongs to the
// steps before the file.
int transfer_per_mille(double value) {
  const double share = (value - TRANSFER_PROGRESS_START) / TRANSFER_PROGRESS_SPAN;
  // Written this way round so that a NaN lands at 0.
  return share > 0.0 ? static_cast<int>(std::lround(std::min(share, 1.0) * 1000)) : 0;
}

}  // namespace

DownloadFlow::DownloadFlow(Clock now) : now_(std::move(now)) {
  view_.status = texts::STATUS_INITIAL;
}

void DownloadFlow::announce() {
  view_.announcement = view_.status;
  ++view_.announcements;
  announced_at_ = now_();
}

void DownloadFlow::set_progress(double value, std::optional<std::string> status) {
  LUMIKON_ASSERT_OWNER(owner_);
  // Written this way round so that a NaN lands at 0 as well.
  value = value > 0.0 ? std::min(value, 100.0) : 0.0;
  view_.progress = value;
  view_.percent = percent_text(value);
  if (status) view_.status = std::move(*status);
}

void DownloadFlow::prepare_step_one() {
  LUMIKON_ASSERT_OWNER(owner_);
  set_progress(PROGRESS_STEP_ONE, std::string(texts::STATUS_STEP_ONE));
}

void DownloadFlow::prepare_step_two() {
  LUMIKON_ASSERT_OWNER(owner_);
  set_progress(PROGRESS_STEP_TWO, std::string(texts::STATUS_STEP_TWO));
}

void DownloadFlow::prepare_complete(std::string_view platform_name) {
  LUMIKON_ASSERT_OWNER(owner_);
  const std::string_view system = platform_name == "mac" ? "Mac" : "Windows";
  set_progress(PROGRESS_READY, fill(texts::STATUS_READY, place<"system">(system)));
  // The two steps before pass in well under a second, while the window itself is read out.
  announce();
}

FlowEffect DownloadFlow::activate(std::string_view typed_code, std::string_view platform_name) {
  LUMIKON_ASSERT_OWNER(owner_);
  // One activation at a time; the press is ignored, not refused, until the workers report back.
  if (view_.busy) return {};
  std::string code = trim_unicode(typed_code);
  if (code_point_count(code) < MIN_CODE_LENGTH) {
    return ShowDialog{DialogKind::warning, std::string(texts::CODE_TITLE),
                      std::string(texts::CODE_TOO_SHORT)};
  }
  view_.busy = true;
  set_progress(PROGRESS_READY, std::string(texts::STATUS_CHECKING));
  announce();
  return StartActivation{std::move(code), std::string(platform_name)};
}

FlowEffect DownloadFlow::open_telegram(std::string_view url) {
  LUMIKON_ASSERT_OWNER(owner_);
  if (url.empty()) {
    return ShowDialog{DialogKind::information, std::string(texts::TELEGRAM_TITLE),
                      std::string(texts::TELEGRAM_MISSING)};
  }
  return OpenUrl{std::string(url)};
}

FlowEffect DownloadFlow::handle(const WorkerEvent& event) {
  LUMIKON_ASSERT_OWNER(owner_);
  return std::visit([this](const auto& payload) { return on(payload); }, event);
}

void DownloadFlow::dialog_closed() {
  if (view_.taskbar == TaskbarState::error) set_taskbar(TaskbarState::none, 0);
}

void DownloadFlow::set_taskbar(TaskbarState state, int per_mille) {
  view_.taskbar = state;
  view_.taskbar_per_mille = per_mille;
}

FlowEffect DownloadFlow::on(const DownloadEvent& event) {
  set_progress(PROGRESS_ACCEPTED, std::string(texts::STATUS_ACCEPTED));
  set_taskbar(TaskbarState::normal, 0);
  announce();
  announced_per_mille_ = 0;
  was_waiting_ = false;
  return StartDownload{event.descriptor};
}

FlowEffect DownloadFlow::on(const ProgressEvent& event) {
  set_progress(event.value, event.status);
  set_taskbar(event.waiting ? TaskbarState::paused : TaskbarState::normal,
              transfer_per_mille(event.value));
  // A break and the resumption after it are told at once; the bytes in between only at each
  // tenth of the file or after a long quiet, since a reader would otherwise speak every block.
  const bool broke_or_resumed = event.waiting != was_waiting_;
  const bool stepped = view_.taskbar_per_mille - announced_per_mille_ >= ANNOUNCE_PROGRESS_STEP;
  const bool quiet = now_() - announced_at_ >= ANNOUNCE_PROGRESS_INTERVAL;
  if (broke_or_resumed || stepped || quiet) {
    announce();
    announced_per_mille_ = view_.taskbar_per_mille;
  }
  was_waiting_ = event.waiting;
  return {};
}

FlowEffect DownloadFlow::on(const CompleteEvent& event) {
  view_.busy = false;
  set_progress(PROGRESS_DONE, std::string(texts::STATUS_DONE));
  set_taskbar(TaskbarState::none, 0);
  announce();
  std::string text = fill(texts::COMPLETE_MESSAGE, place<"path">(native_path_text(event.path)));
  return ShowDialog{DialogKind::information,
                    std::string(texts::COMPLETE_TITLE),
                    std::move(text),
                    {},
                    event.path,
                    true};
}

FlowEffect DownloadFlow::on(const ErrorEvent& event) {
  view_.busy = false;
  set_progress(PROGRESS_READY, std::string(texts::STATUS_RETRY));
  announce();
  // Red where the download stopped; a failure before the first byte fills the bar, or the red
  // would not show at all.
  const int reached = view_.taskbar_per_mille;
  set_taskbar(TaskbarState::error, reached > 0 ? reached : 1000);
  return ShowDialog{
      DialogKind::error, std::string(texts::ERROR_TITLE), event.message, event.details, {}, true};
}

}  // namespace lumikon
