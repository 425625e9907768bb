// The real window against the local service, stepped through its four states for
// scripts/screenshots.sh. At each state it prints "shot <name> <x> <y> <width> <height>" (the
// screen area to capture) and waits until <folder>/<name>.png exists before going on.
//   ui_screenshot_driver <folder>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>

#include <curl/curl.h>
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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

QRect capture_area(DownloaderApp& window) {
  QRect area = window.frameGeometry();
  if (QWidget* modal = QApplication::activeModalWidget())
    area = area.united(modal->frameGeometry());
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const fs::path folder = argv[1];
  curl_global_init(CURL_GLOBAL_DEFAULT);

  TestService service;
  const std::string file = lumikon::test::make_bytes(24 * MIB, 3);
  Reply file_reply;
  file_reply.body = file;
  file_reply.content_type = "application/zip";
  // A pause in the middle, long enough to photograph the bar.
  file_reply.stall_after = 10 * MIB;
  file_reply.stall = std::chrono::seconds(6);
  service.route("GET", "/files/lumikon-windows.zip", file_reply);
  const std::string descriptor = nlohmann::json{
      {"download_url", service.url("/files/lumikon-windows.zip")},
      {"file_name", "ЛУМИКОН-1.2-Windows.zip"},
      {"file_size", file.size()},
      {"sha256", lumikon::test::sha256_hex(file)},
      {"session_token",
       "demo-token"}}.dump();
  service.route("POST", "/lumikon-api/api/activate", [descriptor](const auto& request) {
    const auto body = nlohmann::json::parse(request.body, nullptr, false);
    if (body.is_object() && body.value("code", "") == GOOD_CODE)
      return Reply::json(200, descriptor);
    return Reply::json(403, R"({"detail": "Код доступа не найден или уже использован"})");
  });
  service.route("POST", "/lumikon-api/api/complete", Reply::json(200, R"({"ok": true})"));

  std::random_device rd;
  const fs::path shots_root = fs::temp_directory_path() / ("lumikon-shots-" + std::to_string(rd()));
  // A long Cyrillic user name: the completion dialog shows the long path as it is, wrapped.
  const fs::path home = shots_root / fs::path(u8"Пользовательница_Александра_Константиновна");
  fs::create_directories(home);

  lumikon::DownloaderOptions options;
  options.config =
      lumikon::LoaderConfig{service.base_url() + "/lumikon-api", "https://t.me/lumikon_orders", ""};
  options.service.home_dir = home;

  lumikon::run_main_window(argc, argv, std::move(options), [&](DownloaderApp& window) {
    auto* entry = window.findChild<QLineEdit*>(QStringLiteral("code_entry"));
    auto* button = window.findChild<QPushButton*>(QStringLiteral("activate_button"));
    auto* status = window.findChild<QLabel*>(QStringLiteral("status"));
    auto shot = [&window, folder](const char* name) {
      return [&window, folder, name, asked = false]() mutable {
        if (!asked) {
          const QRect area = capture_area(window);
          std::printf("shot %s %d %d %d %d\n", name, area.x(), area.y(), area.width(),
                      area.height());
          std::fflush(stdout);
          asked = true;
        }
        return fs::exists(folder / (std::string(name) + ".png"));
      };
    };
    auto status_is = [status](const char* text) {
      return [status, text] { return status->text() == QString::fromUtf8(text); };
    };
    auto box_is_up = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
    auto close_box = [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      box->button(QMessageBox::Ok)->click();
      return true;
    };
    // Opens the error's technical details: Qt's details button is the box's action button.
    auto show_details = [] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      for (QAbstractButton* b : box->buttons())
        if (box->buttonRole(b) == QMessageBox::ActionRole) b->click();
      return true;
    };
    auto type_code = [entry, button](const char* code) {
      return [entry, button, code] {
        entry->setText(QString::fromUtf8(code));
        button->click();
        return true;
      };
    };
    new Script(
        {
            status_is("Версия для Windows готова. Введите код доступа"),
            shot("ready"),
            type_code(GOOD_CODE),
            status_is("Скачано 10.0 МБ из 24.0 МБ"),
            shot("downloading"),
            box_is_up,
            shot("complete"),
            close_box,
            type_code("LUMI-0000-0000"),
            box_is_up,
            show_details,
            shot("error"),
            close_box,
            [&window, shots_root] {
              std::error_code ignored;
              fs::remove_all(shots_root, ignored);
              window.close();
              return true;
            },
        },
        &window);
  });
}
