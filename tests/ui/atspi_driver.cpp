// The real window against the local service, played by keyboard for tests/ui/atspi_test.py,
// which listens on the accessibility bus meanwhile. It prints a word at each step and waits for
// <folder>/<word> before going on, so that the listener has seen what it needs:
//   "ready"   the window is ready and the focus is on the code entry;
//   "tabbed"  Tab has been pressed four times;
//   "done"    a download with a break in it has ended and its dialog has been closed.
//   atspi_driver <folder>
// With "frame" as a second argument it only shrinks the window to its minimum size and prints
// "frame <x> <y> <width> <height> <area x> <y> <width> <height>" (the frame and the screen's
// free area, in logical pixels).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include <curl/curl.h>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "test_service.hpp"
#include "tests/ui/driver_script.hpp"
#include "ui/application.hpp"

namespace {

namespace fs = std::filesystem;
using lumikon::DownloaderApp;
using lumikon::test::Reply;
using lumikon::test::TestService;

constexpr char GOOD_CODE[] = "LUMI-7F3K-92QD";
constexpr std::size_t MIB = 1048576;

using Script = lumikon::test::DriverScript;

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const fs::path folder = argv[1];
  const bool frame_only = argc > 2 && std::string(argv[2]) == "frame";
  curl_global_init(CURL_GLOBAL_DEFAULT);

  TestService service;
  const std::string file = lumikon::test::make_bytes(40 * MIB, 5);
  // The first answer breaks off after 12 MiB; the download waits, then asks for the rest.
  auto requests = std::make_shared<int>(0);
  service.route("GET", "/files/lumikon-windows.zip", [file, requests](const auto& request) {
    Reply reply = Reply::file(file);
    reply.headers.push_back({"ETag", "\"v1\""});
    if ((*requests)++ == 0) {
      reply.body = file.substr(0, 12 * MIB);
      reply.announced_length = file.size();
    } else if (request.has_header("Range")) {
      reply.status = 206;  // the service cuts the range out of the body itself
    }
    return reply;
  });
  const std::string descriptor = nlohmann::json{
      {"download_url", service.url("/files/lumikon-windows.zip")},
      {"file_name", "ЛУМИКОН-1.2-Windows.zip"},
      {"file_size", file.size()},
      {"sha256", lumikon::test::sha256_hex(file)},
      {"session_token",
       "demo-token"}}.dump();
  service.route("POST", "/lumikon-api/api/activate", Reply::json(200, descriptor));
  service.route("POST", "/lumikon-api/api/complete", Reply::json(200, R"({"ok": true})"));

  std::random_device rd;
  const fs::path home = fs::temp_directory_path() / ("lumikon-atspi-" + std::to_string(rd()));
  fs::create_directories(home);

  lumikon::DownloaderOptions options;
  options.config =
      lumikon::LoaderConfig{service.base_url() + "/lumikon-api", "https://t.me/lumikon_orders", ""};
  options.service.home_dir = home;
  options.service.resume_delays = {std::chrono::milliseconds(300)};
  options.sleep_bus_address = "unix:path=/nonexistent/lumikon-test-bus";

  lumikon::run_main_window(argc, argv, std::move(options), [&](DownloaderApp& window) {
    auto* entry = window.findChild<QLineEdit*>(QStringLiteral("code_entry"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("activate_button"));
    auto told = [folder](const char* word) {
      return [folder, word, asked = false]() mutable {
        if (!asked) say(word);
        asked = true;
        return fs::exists(folder / word);
      };
    };
    auto finish = [&window, home] {
      std::error_code ignored;
      fs::remove_all(home, ignored);
      window.close();
      return true;
    };
    if (frame_only) {
      new Script({[&window] { return window.windowHandle() && window.isVisible(); },
                  [&window] {
                    window.resize(window.minimumSize());
                    return true;
                  },
                  // The window manager answers in its own time.
                  [n = 0]() mutable { return ++n > 20; },
                  [&window] {
                    const QRect f = window.frameGeometry();
                    const QRect a = window.screen()->availableGeometry();
                    std::printf("frame %d %d %d %d %d %d %d %d\n", f.x(), f.y(), f.width(),
                                f.height(), a.x(), a.y(), a.width(), a.height());
                    std::fflush(stdout);
                    return true;
                  },
                  finish},
                 &window);
      return;
    }
    // Focus events reach the bus only from the active window.
    auto ready = [&window, entry] {
      if (!window.isActiveWindow()) window.activateWindow();
      return window.isActiveWindow() && entry->hasFocus();
    };
    auto press_tab = [](int times) {
      return [times, pressed = 0, wait = 0]() mutable {
        if (++wait % 6 != 0) return false;  // 300 ms between presses
        QWidget* now = QApplication::focusWidget();
        if (!now) return false;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Tab, Qt::NoModifier);
        QApplication::sendEvent(now, &press);
        QApplication::sendEvent(now, &release);
        return ++pressed == times;
      };
    };
    auto start = [entry, button] {
      entry->setText(QString::fromUtf8(GOOD_CODE));
      button->click();
      return true;
    };
    auto close_box = [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return false;
      box->button(QMessageBox::Ok)->click();
      return true;
    };
    new Script({ready, told("ready"), press_tab(4), told("tabbed"), start, close_box, told("done"),
                finish},
               &window);
  });
}
