#include "ui/dialogs.hpp"

#include <algorithm>
#include <utility>

#include <QAbstractButton>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextEdit>
#include <QVBoxLayout>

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
// The details pane's text is wrapped to the pane; no narrower than this.
constexpr int DETAILS_MIN_WIDTH = 200;

// True when a line ends at `at`: a line feed, a carriage return not followed by one, a
// vertical tab, a form feed, NEL or the Unicode line and paragraph separators, each of which the
// box's label may draw as a new line.
bool ends_line(const QString& text, qsizetype at) {
  switch (text.at(at).unicode()) {
    case u'\n':
    case u'\v':
    case u'\f':
    case 0x0085:
    case 0x2028:
    case 0x2029:
      return true;
    case u'\r':
      return at + 1 == text.size() || text.at(at + 1) != QLatin1Char('\n');
    default:
      return false;
  }
}

// The start of a server's `text` within these bounds, with an ellipsis when cut; the shown
// characters are those of the text.
QString server_text_shown(const QString& text) {
  qsizetype lines = 1;
  qsizetype at = 0;
  for (; at < text.size() && at < MAX_SHOWN_UNITS; ++at) {
    if (ends_line(text, at) && ++lines > MAX_SHOWN_LINES) break;
  }
  if (at == text.size()) return text;
  // Nor between the two halves of a CR LF.
  if (at > 0 && text.at(at - 1) == QLatin1Char('\r') && text.at(at) == QLatin1Char('\n')) --at;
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

// Qt's details pane breaks a long path wherever a line is full («…AppData\Lo» / «cal\…»):
// the details take a wrapped text of the completion dialog's rule in its place, scrolled.
void wrap_details(QMessageBox& box, const QString& details) {
  if (details.isEmpty()) return;
  auto* edit = box.findChild<QTextEdit*>();
  QWidget* pane = edit ? edit->parentWidget() : nullptr;
  if (!pane || !pane->layout()) return;
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("details_scroll"));
  scroll->setWidgetResizable(true);
  // Lines are wrapped to the pane's width: nothing to scroll sideways.
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The details as given: Qt's pane has turned each CR and U+2028 into a paragraph of its own.
  auto* wrapped = new WrappedText(details, DETAILS_MIN_WIDTH);
  wrapped->setObjectName(QStringLiteral("wrapped_details"));
  wrapped->setFocusPolicy(Qt::StrongFocus);
  // In a layout, so that the text's height follows the pane's width.
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addWidget(wrapped);
  layout->addStretch(1);
  scroll->setWidget(content);
  // As tall as Qt's own pane.
  scroll->setFixedHeight(edit->minimumHeight() > 0 ? edit->minimumHeight()
                                                   : edit->sizeHint().height());
  if (QLayoutItem* replaced = pane->layout()->replaceWidget(edit, scroll)) {
    delete replaced;
    edit->hide();
  } else {
    delete scroll;
  }
}

// Ctrl+C in the box with nothing selected copies the whole link, not nothing.
class LinkCopier final : public QObject {
 public:
  LinkCopier(QMessageBox& box, QString link) : QObject(&box), link_(std::move(link)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
      return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key != QKeySequence::Copy) return false;
    auto* label = qobject_cast<QLabel*>(watched);
    auto* wrapped = qobject_cast<WrappedText*>(watched);
    const bool selected =
        (label && label->hasSelectedText()) || (wrapped && !wrapped->selected_text().isEmpty());
    if (selected) return false;
    if (event->type() == QEvent::ShortcutOverride) {
      event->accept();
      return true;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(link_);
    return true;
  }

 private:
  QString link_;
};

void copy_link_unless_selected(QMessageBox& box, const QString& link) {
  auto* copier = new LinkCopier(box, link);
  for (QWidget* child : box.findChildren<QWidget*>()) child->installEventFilter(copier);
  box.installEventFilter(copier);
}

}  // namespace

qsizetype line_count(const QString& text) {
  qsizetype lines = 1;
  for (qsizetype at = 0; at < text.size(); ++at)
    if (ends_line(text, at)) ++lines;
  return lines;
}

namespace {

enum class Bound { none, server_text };

// True when `extra` was given as a second button and the user pressed it.
bool show_message(QMessageBox::Icon icon, QWidget* parent, const QString& title,
                  const QString& text, Bound bound, QString details = {}, const QString& extra = {},
                  const QString& link = {}) {
  LUMIKON_ASSERT_UI_THREAD();
  const QString shown = bound == Bound::server_text ? server_text_shown(text) : text;
  if (shown != text) details = details.isEmpty() ? text : text + QStringLiteral("\n\n") + details;
  QMessageBox box(icon, title, shown, QMessageBox::Ok, parent);
  box.setTextFormat(Qt::PlainText);
  // A customer copies a link or a path from the box, and support an error; without a mouse
  // too.
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  // A tab stop, so that the keyboard reaches it at all.
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
    label->setFocusPolicy(Qt::StrongFocus);
  if (!details.isEmpty()) box.setDetailedText(details);
  // Qt's Russian catalogue keeps the Latin "OK"; Russian desktops write it in Cyrillic.
  box.button(QMessageBox::Ok)->setText(to_qstring(texts::DIALOG_OK));
  QPushButton* extra_button =
      extra.isEmpty() ? nullptr : box.addButton(extra, QMessageBox::ActionRole);
  // Enter and Escape still mean OK.
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  wrap_long_runs(box);
  wrap_details(box, details);
  if (!link.isEmpty()) copy_link_unless_selected(box, link);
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

void MessageBoxPresenter::link(QWidget* parent, const QString& title, const QString& text,
                               const QString& link) {
  show_message(QMessageBox::Information, parent, title, text, Bound::none, {}, {}, link);
}

bool MessageBoxPresenter::saved(QWidget* parent, const QString& title, const QString& text) {
  return show_message(QMessageBox::Information, parent, title, text, Bound::none, {},
                      to_qstring(texts::SHOW_IN_FOLDER));
}

}  // namespace lumikon
