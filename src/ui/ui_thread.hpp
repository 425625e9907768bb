// The UI thread's functions say so at their entry; debug builds check it.
#pragma once

#include <cassert>

#include <QCoreApplication>
#include <QThread>

namespace lumikon {

inline bool on_ui_thread() {
  const QCoreApplication* app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

}  // namespace lumikon

#define LUMIKON_ASSERT_UI_THREAD() \
  assert(::lumikon::on_ui_thread() && "UI-thread-only function called from another thread")
