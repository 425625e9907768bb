#include "ui/dialogs.hpp"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

#include "ui/qt_text.hpp"
#include "ui/texts.hpp"
#include "ui/ui_thread.hpp"

namespace lumikon {
namespace {

// A message from a server may be of any length; the box shows no more than this of it, which
// fits any screen, and the details keep the whole. A run of letters without a space is broken
// into lines, or the box would grow as wide as the run.
constexpr qsizetype MAX_SHOWN_UNITS = 600;
constexpr qsizetype MAX_SHOWN_LINES = 12;
constexpr qsizetype MAX_RUN_UNITS = 50;

// The start of `text` within these bounds, long runs broken, with an ellipsis when cut.
QString shown_part(const QString& text) {
  QString shown;
  qsizetype lines = 1;
  qsizetype run = 0;
  qsizetype at = 0;
  for (; at < text.size() && at < MAX_SHOWN_UNITS; ++at) {
    const QChar c = text.at(at);
    if (c == QLatin1Char('\n') && ++lines > MAX_SHOWN_LINES) break;
    // Never between the two halves of a character beyond the BMP.
    if (run >= MAX_RUN_UNITS && !c.isLowSurrogate() && !c.isSpace()) {
      if (++lines > MAX_SHOWN_LINES) break;
      shown += QLatin1Char('\n');
      run = 0;
    }
    run = c.isSpace() ? 0 : run + 1;
    shown += c;
  }
  if (at == text.size()) return shown;
  if (!shown.isEmpty() && shown.back().isHighSurrogate()) shown.chop(1);
  return shown + QChar(0x2026);
}

// True when `extra` was given as a second button and the user pressed it.
bool show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, QString details = {}, const QString& extra = {}) {
  LUMIKON_ASSERT_UI_THREAD();
  const QString shown = shown_part(text);
  if (shown != text) details = details.isEmpty() ? text : text + QStringLiteral("\n\n") + details;
  QMessageBox box(icon, title, shown, QMessageBox::Ok, parent);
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
