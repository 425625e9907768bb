#include "ui/dialogs.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt_text.hpp"
#include "ui/texts.hpp"

namespace lumikon {
namespace {

// True when `extra` was given as a second button and the user pressed it.
bool show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, const QString& details = {}, const QString& extra = {}) {
  QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  if (!details.isEmpty()) box.setDetailedText(details);
  // Qt's Russian catalogue keeps the Latin "OK"; Russian desktops write it in Cyrillic.
  box.button(QMessageBox::Ok)->setText(to_qstring(texts::DIALOG_OK));
  QPushButton* extra_button =
      extra.isEmpty() ? nullptr : box.addButton(extra, QMessageBox::ActionRole);
  // Enter and Escape still mean OK.
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  return extra_button != nullptr && box.clickedButton() == extra_button;
}

}  // namespace

void MessageBoxPresenter::information(QWidget* parent, const QString& title, const QString& text) {
  show_message(QMessageBox::Information, parent, title, text);
}

void MessageBoxPresenter::warning(QWidget* parent, const QString& title, const QString& text) {
  show_message(QMessageBox::Warning, parent, title, text);
}

void MessageBoxPresenter::error(QWidget* parent, const QString& title, const QString& text,
                                const QString& details) {
  show_message(QMessageBox::Critical, parent, title, text, details);
}

bool MessageBoxPresenter::saved(QWidget* parent, const QString& title, const QString& text) {
  return show_message(QMessageBox::Information, parent, title, text, {},
                      to_qstring(texts::SHOW_IN_FOLDER));
}

}  // namespace lumikon
