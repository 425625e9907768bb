#include "ui/dialogs.hpp"

#include <algorithm>

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include "flow/texts.hpp"
#include "ui/qt_text.hpp"
#include "ui/ui_thread.hpp"
#include "ui/wrapped_text.hpp"

namespace lumikon {
namespace {

// A message from a server may be of any length; the box shows no more than this of it, which
// fits any screen, and the details keep the whole.
constexpr qsizetype MAX_SHOWN_UNITS = 600;
constexpr qsizetype MAX_SHOWN_LINES = 12;
// Where a text too wide for the box is wrapped; a narrow screen narrows it.
constexpr int WRAP_WIDTH = 480;
constexpr int WRAP_SCREEN_MARGIN = 160;

// The start of a server's `text` within these bounds, with an ellipsis when cut; the shown
// characters are those of the text.
QString server_text_shown(const QString& text) {
  qsizetype lines = 1;
  qsizetype at = 0;
  for (; at < text.size() && at < MAX_SHOWN_UNITS; ++at) {
    if (text.at(at) == QLatin1Char('\n') && ++lines > MAX_SHOWN_LINES) break;
  }
  if (at == text.size()) return text;
  // Never between the two halves of a character beyond the BMP.
  if (at > 0 && text.at(at - 1).isHighSurrogate()) --at;
  return text.left(at) + QChar(0x2026);
}

int wrap_width_for(const QWidget& box) {
  const QScreen* screen = box.screen();
  if (!screen) return WRAP_WIDTH;
  return std::max(1,
                  std::min(WRAP_WIDTH, screen->availableGeometry().width() - WRAP_SCREEN_MARGIN));
}

// A run wider than the box, a long path say, would make the box as wide as the run: the box's
// own label then gives its place to one that wraps it. Its text stays the label's.
void wrap_long_runs(QMessageBox& box) {
  auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
  if (!label || !box.layout()) return;
  const int width = wrap_width_for(box);
  if (!has_run_wider_than(label->text(), label->fontMetrics(), width)) return;
  auto* wrapped = new WrappedText(label->text(), width);
  wrapped->setObjectName(QStringLiteral("wrapped_text"));
  wrapped->setFont(label->font());
  if (QLayoutItem* replaced = box.layout()->replaceWidget(label, wrapped)) {
    delete replaced;
    label->hide();
  } else {
    delete wrapped;
  }
}

enum class Bound { none, server_text };

// True when `extra` was given as a second button and the user pressed it.
bool show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, Bound bound, QString details = {},
                  const QString& extra = {}) {
  LUMIKON_ASSERT_UI_THREAD();
  const QString shown = bound == Bound::server_text ? server_text_shown(text) : text;
  if (shown != text) details = details.isEmpty() ? text : text + QStringLiteral("\n\n") + details;
  QMessageBox box(icon, title, shown, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  // A customer copies a link or a path from the box, and support an error.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (!details.isEmpty()) box.setDetailedText(details);
  // Qt's Russian catalogue keeps the Latin "OK"; Russian desktops write it in Cyrillic.
  box.button(QMessageBox::Ok)->setText(to_qstring(texts::DIALOG_OK));
  QPushButton* extra_button =
      extra.isEmpty() ? nullptr : box.addButton(extra, QMessageBox::ActionRole);
  // Enter and Escape still mean OK.
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  wrap_long_runs(box);
  box.exec();
  return extra_button != nullptr && box.clickedButton() == extra_button;
}

}  // namespace

void MessageBoxPresenter::information(QWidget* parent, const QString& title, const QString& text) {
  show_message(QMessageBox::Information, parent, title, text, Bound::none);
}

void MessageBoxPresenter::warning(QWidget* parent, const QString& title, const QString& text) {
  show_message(QMessageBox::Warning, parent, title, text, Bound::none);
}

void MessageBoxPresenter::error(QWidget* parent, const QString& title, const QString& text,
                                const QString& details) {
  show_message(QMessageBox::Critical, parent, title, text, Bound::server_text, details);
}

bool MessageBoxPresenter::saved(QWidget* parent, const QString& title, const QString& text) {
  return show_message(QMessageBox::Information, parent, title, text, Bound::none, {},
                      to_qstring(texts::SHOW_IN_FOLDER));
}

}  // namespace lumikon
