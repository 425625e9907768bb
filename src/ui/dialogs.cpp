#include "ui/dialogs.hpp"

#include <QAbstractButton>
#include <QMessageBox>

#include "ui/qt_text.hpp"
#include "ui/texts.hpp"

namespace lumikon {
namespace {

void show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, const QString& details = {}) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  // Qt's Russian catalogue keeps the Latin "OK"; Russian desktops write it in Cyrillic.
  box.button(QMessageBox::Ok)->setText(to_qstring(texts::DIALOG_OK));
  box.exec();
}

}  // namespace

void MessageBoxPresenter::information(QWidget* parent, const QString& title,
                                      const QString& text) {
  show_message(QMessageBox::Information, parent, title, text);
}

void MessageBoxPresenter::warning(QWidget* parent, const QString& title, const QString& text) {
  show_message(QMessageBox::Warning, parent, title, text);
}

void MessageBoxPresenter::error(QWidget* parent, const QString& title, const QString& text,
                                const QString& details) {
  show_message(QMessageBox::Critical, parent, title, text, details);
}

}  // namespace lumikon
