#include "ui/desktop/single_instance.hpp"
#include "ui/ui_thread.hpp"

#include <utility>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <QWidget>

#include "ui/desktop/foreground.hpp"

namespace lumikon {
namespace {

const QString LOCK_NAME = QStringLiteral("lumikon-downloader.lock");
const QByteArray SHOW_REQUEST = QByteArrayLiteral("show\n");
// A request is one short line; a peer that sends more is not listened to.
constexpr qint64 MAX_REQUEST_BYTES = 64;

}  // namespace

SingleInstance::SingleInstance(QString folder, QObject* parent)
    : QObject(parent), folder_(std::move(folder)), server_name_(server_name_in(folder_)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Claim SingleInstance::claim() {
  LUMIKON_ASSERT_UI_THREAD();
  if (folder_.isEmpty()) return Claim::unguarded;
  lock_ = std::make_unique<QLockFile>(QDir(folder_).filePath(LOCK_NAME));
  // The first window may stay open for days: only a lock whose process is gone is stale, never
  // one that is merely old. The system's own file lock already keeps a live holder's lock where
  // the file system offers one; elsewhere QLockFile's default would call it stale after 30 s.
  lock_->setStaleLockTime(0);
  if (lock_->tryLock(0)) {
    listen();
    return Claim::first;
  }
  // Not another start's lock but a folder that cannot hold one: the window opens as it always did.
  if (lock_->error() != QLockFile::LockFailedError) return Claim::unguarded;
  // A lock that names no process (empty, garbled) would keep every later start from the
  // window for ever. So would one that names this very process on this machine: its writer is
  // gone and the system has given its process ID to us (Wine does so at once), and QLockFile
  // takes us for a live holder. A start that is still writing its lock already holds the
  // system's lock on the file, and then removeStaleLockFile leaves it alone.
  qint64 pid = 0;
  QString host;
  QString application;
  const bool named = lock_->getLockInfo(&pid, &host, &application);
  const bool names_us = named && pid == QCoreApplication::applicationPid() &&
                        (host.isEmpty() || host == lock_host_name());
  if ((!named || names_us) && lock_->removeStaleLockFile() && lock_->tryLock(0)) {
    listen();
    return Claim::first;
  }
  // A first start that never answers must not leave the user without any window.
  return ask_first() ? Claim::other_running : Claim::unguarded;
}

void SingleInstance::listen() {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A start that crashed left its socket behind; the lock says that the name is ours now.
  // (Qt also binds elsewhere and renames the socket into place for the access option, but the
  // name must be free whatever the options.)
  QLocalServer::removeServer(server_name_);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      peer->setParent(this);
      peer->setReadBufferSize(MAX_REQUEST_BYTES);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read_request(peer); });
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      // What a short-lived peer sent may be here already.
      read_request(peer);
    }
  });
  // Without the socket the window still works; later starts then open windows of their own.
  server_->listen(server_name_);
}

void SingleInstance::read_request(QLocalSocket* peer) {
  LUMIKON_ASSERT_UI_THREAD();
  if (peer->bytesAvailable() < SHOW_REQUEST.size()) return;
  const QByteArray request = peer->read(SHOW_REQUEST.size());
  peer->disconnectFromServer();
  if (request == SHOW_REQUEST) emit show_requested();
}

bool SingleInstance::ask_first() {
  for (int attempt = 1; attempt <= CONNECT_ATTEMPTS; ++attempt) {
    QLocalSocket socket;
    socket.connectToServer(server_name_);
    if (socket.waitForConnected(static_cast<int>(CONNECT_WAIT.count()))) {
      let_other_start_come_forward();
      socket.write(SHOW_REQUEST);
      // Leaving writes what is still buffered first.
      socket.disconnectFromServer();
      return socket.state() == QLocalSocket::UnconnectedState ||
             socket.waitForDisconnected(static_cast<int>(CONNECT_WAIT.count()));
    }
    QThread::msleep(static_cast<unsigned long>(RETRY_DELAY.count()));
  }
  return false;
}

void show_in_front(QWidget& window) {
  window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window.show();
  window.raise();
  window.activateWindow();
}

}  // namespace lumikon
