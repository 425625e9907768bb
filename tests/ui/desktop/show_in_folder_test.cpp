// "Показать в папке" in the completion dialog: the file manager's ShowItems where one serves
// the session bus, else the folder through the desktop's opener.
#include <filesystem>
#include <string>

#include <QDBusConnection>
#include <QObject>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

// Declared before the project's headers, at the top level, where moc reads it plainly.
// Stands in for the desktop's file manager on a private bus and records what it was asked.
class FileManagerStandIn final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QList<QStringList> shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString& /*startup_id*/) { shown.append(uris); }
};

#include "tests/ui/desktop/private_bus.hpp"
#include "tests/ui/window_support.hpp"
#include "ui/qt_text.hpp"

namespace lumikon {
namespace {

namespace fs = std::filesystem;

// Cyrillic folder and file names, as on a Russian desktop.
const fs::path kSaved = "/home/анна/Загрузки/ЛУМИКОН Setup (2).zip";

struct Window {
  explicit Window(const QString& bus, bool press) {
    dialogs->press_show_in_folder = press;
    DownloaderOptions options;
    options.config = LoaderConfig{"http://127.0.0.1:9/api", "", ""};
    options.dialogs = dialogs;
    options.launcher = std::make_shared<RecordingLauncher>();
    options.open_url = [this](const QUrl& url) {
      opened.push_back(url);
      return true;
    };
    options.session_bus = bus;
    window = std::make_unique<DownloaderApp>(std::move(options));
  }
  void complete() { Probe::events(*window).put(CompleteEvent{kSaved}); }

  std::shared_ptr<RecordingPresenter> dialogs = std::make_shared<RecordingPresenter>();
  std::vector<QUrl> opened;
  std::unique_ptr<DownloaderApp> window;
};

TEST(ShowInFolder, TheFileManagerSelectsTheSavedFile) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  QDBusConnection manager = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fm"));
  FileManagerStandIn stand_in;
  ASSERT_TRUE(manager.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  ASSERT_TRUE(manager.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &stand_in,
                                     QDBusConnection::ExportAllSlots));

  Window w(bus.address(), true);
  w.complete();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !stand_in.shown.isEmpty(); }, 5000));
  ASSERT_EQ(stand_in.shown.size(), 1);
  ASSERT_EQ(stand_in.shown[0].size(), 1);
  // A file URI, percent-encoded, that names exactly the saved file.
  EXPECT_TRUE(
      stand_in.shown[0][0].startsWith(QStringLiteral("file:///home/%D0%B0%D0%BD%D0%BD%D0%B0/")));
  EXPECT_EQ(QUrl(stand_in.shown[0][0]).toLocalFile(), path_to_qstring(kSaved));
  QTest::qWait(100);
  EXPECT_TRUE(w.opened.empty()) << "the file manager answered; no second window";

  manager.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
  QDBusConnection::disconnectFromBus(QStringLiteral("fm"));
}

TEST(ShowInFolder, WithoutAFileManagerTheFolderOpens) {
  test::PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  const QUrl folder = QUrl::fromLocalFile(qs("/home/анна/Загрузки"));
  struct Row {
    const char* name;
    QString bus;
    bool press;
    std::vector<QUrl> expected;
  };
  const Row table[] = {
      {"no file manager on the bus", bus.address(), true, {folder}},
      {"no session bus at all",
       QStringLiteral("unix:path=/nonexistent/lumikon-bus"),
       true,
       {folder}},
      {"OK pressed", bus.address(), false, {}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Window w(row.bus, row.press);
    w.complete();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !w.dialogs->shown.empty(); }, 3000));
    EXPECT_EQ(w.dialogs->shown[0].kind, "saved");
    if (row.expected.empty()) {
      QTest::qWait(300);
    } else {
      EXPECT_TRUE(QTest::qWaitFor([&] { return !w.opened.empty(); }, 5000));
    }
    EXPECT_EQ(w.opened, row.expected);
  }
}

}  // namespace
}  // namespace lumikon

#include "show_in_folder_test.moc"
