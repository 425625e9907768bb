#pragma once

#include <chrono>
#include <memory>

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

namespace lumikon {

// One window per user. The first start takes a lock in the user's runtime folder and listens on
// a local socket; a later start finds the lock taken, asks the first over that socket to show
// its window, and ends. A lock whose process is gone (a crash), or that names no process at all
// (empty, garbled) and that no live start holds, is taken over. UI thread only.
class SingleInstance final : public QObject {
  Q_OBJECT

 public:
  // A first start that holds the lock but has not begun to listen yet gets this long.
  static constexpr int CONNECT_ATTEMPTS = 5;
  static constexpr std::chrono::milliseconds CONNECT_WAIT{500};
  static constexpr std::chrono::milliseconds RETRY_DELAY{100};

  enum class Claim {
    first,          // this process holds the lock and serves show_requested from now on
    other_running,  // another start holds it and has been asked to show its window
    unguarded,      // no lock could be had (an unusable folder, a silent first start): run anyway
  };

  // `folder`: the user's own runtime folder, where the lock and, except on Windows, the socket
  // live.
  explicit SingleInstance(QString folder, QObject* parent = nullptr);
  ~SingleInstance() override;

  Claim claim();

  // The user's runtime folder (QStandardPaths::RuntimeLocation; the user's temporary folder on
  // Windows) when it is the user's alone, else a private folder in the user's cache folder; on
  // macOS a private folder named by the bundle in ~/Library/Application Support.
  static QString default_folder();

  // The local socket's name for a lock in `folder`.
  static QString server_name_in(const QString& folder);

  // This machine's name as QLockFile writes it into a lock on this system.
  static QString lock_host_name();

 signals:
  // A later start asked for the window.
  void show_requested();

 private:
  void listen();
  bool ask_first();
  void read_request(QLocalSocket* peer);

  QString folder_;
  QString server_name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

// Brings `window` to the front: shown, no longer minimized (a maximized window stays so), raised
// and active.
void show_in_front(QWidget& window);

}  // namespace lumikon
