#include "ui/wrapped_text.hpp"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QAction>
#include <QClipboard>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace lumikon {
namespace {

// Where a line may end, best first: each list is tried only when the ones before it have no
// character in the part of the line that fits.
bool is_space(QChar c) { return c.isSpace(); }
bool is_path_separator(QChar c) { return c == QLatin1Char('/') || c == QLatin1Char('\\'); }
bool is_joiner(QChar c) {
  return c == QLatin1Char('-') || c == QLatin1Char('.') || c == QLatin1Char('_');
}

// The end of the longest start of `line` (a grapheme boundary) that fits into `width`; at
// least one grapheme, so that every line takes something.
qsizetype fitting_end(const QString& line, const QFontMetrics& metrics, int width) {
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line);
  qsizetype end = graphemes.toNextBoundary();
  for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
    if (metrics.horizontalAdvance(line.left(next)) > width) break;
    end = next;
  }
  return end;
}

// The start of `text` from `from` that a line is cut from: a little more than fits into
// `width`, or all that is left. Measuring only this keeps a long paragraph linear.
QString line_window(const QString& text, qsizetype from, const QFontMetrics& metrics, int width) {
  // A few units beyond the measured part, so that the last grapheme within it is whole.
  constexpr qsizetype SLACK = 8;
  qsizetype length = 64;
  while (from + length < text.size() && metrics.horizontalAdvance(text.mid(from, length)) <= width)
    length *= 2;
  return text.mid(from, length + SLACK);
}

void wrap_paragraph(const QString& paragraph, const QFontMetrics& metrics, int width,
                    QStringList& lines) {
  qsizetype from = 0;
  for (;;) {
    const QString rest = line_window(paragraph, from, metrics, width);
    if (from + rest.size() >= paragraph.size() && metrics.horizontalAdvance(rest) <= width) {
      lines << rest;
      return;
    }
    const qsizetype fit = fitting_end(rest, metrics, width);
    qsizetype cut = fit;
    for (bool (*breaks_after)(QChar) : {is_space, is_path_separator, is_joiner}) {
      qsizetype at = fit - 1;
      while (at >= 0 && !breaks_after(rest.at(at))) --at;
      if (at >= 0) {
        cut = at + 1;
        break;
      }
    }
    // A combining mark after the separator belongs to it.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, rest);
    graphemes.setPosition(cut);
    if (!graphemes.isAtBoundary()) cut = fit;
    lines << rest.left(cut);
    from += cut;
  }
}

// What a screen reader asks of the widget: static text, the text as given.
class WrappedTextAccessible final : public QAccessibleWidget {
 public:
  explicit WrappedTextAccessible(WrappedText* widget)
      : QAccessibleWidget(widget, QAccessible::StaticText) {}
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Name) return static_cast<const WrappedText*>(widget())->text();
    return QAccessibleWidget::text(kind);
  }
};

QAccessibleInterface* accessible_for(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String("lumikon::WrappedText") && object && object->isWidgetType())
    return new WrappedTextAccessible(static_cast<WrappedText*>(object));
  return nullptr;
}

}  // namespace

QStringList wrap_lines(const QString& text, const QFontMetrics& metrics, int width) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n')))
    wrap_paragraph(paragraph, metrics, std::max(width, 1), lines);
  return lines;
}

bool has_run_wider_than(const QString& text, const QFontMetrics& metrics, int width) {
  qsizetype start = 0;
  for (qsizetype at = 0; at <= text.size(); ++at) {
    if (at < text.size() && !text.at(at).isSpace()) continue;
    if (at > start && metrics.horizontalAdvance(text.mid(start, at - start)) > width) return true;
    start = at + 1;
  }
  return false;
}

WrappedText::WrappedText(QString text, int wrap_width, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), wrap_width_(wrap_width) {
  static const bool factory_installed = [] {
    QAccessible::installFactory(&accessible_for);
    return true;
  }();
  (void)factory_installed;
  setAccessibleName(text_);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  // Clicked, it takes the focus, so that Ctrl+C copies what the mouse selected, or all of it.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  auto* copy_action = new QAction(QCoreApplication::translate("QWidgetTextControl", "&Copy"), this);
  connect(copy_action, &QAction::triggered, this, [this] { copy(); });
  addAction(copy_action);
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

QStringList WrappedText::shown_lines() const { return lines_at(width()); }

const QStringList& WrappedText::lines_at(int width) const {
  if (width != lines_width_) {
    lines_ = wrap_lines(text_, fontMetrics(), width);
    lines_width_ = width;
  }
  return lines_;
}

std::vector<WrappedText::Line> WrappedText::laid_out() const {
  std::vector<Line> lines;
  qsizetype at = 0;
  for (QString& line : shown_lines()) {
    const qsizetype start = at;
    at += line.size();
    // A wrapped line never holds a line feed: one after it ends its paragraph.
    if (at < text_.size() && text_.at(at) == QLatin1Char('\n')) ++at;
    lines.push_back({std::move(line), start});
  }
  return lines;
}

qsizetype WrappedText::index_at(QPoint point) const {
  const std::vector<Line> lines = laid_out();
  if (lines.empty()) return 0;
  const QFontMetrics metrics = fontMetrics();
  const auto row = static_cast<std::size_t>(
      std::clamp<qsizetype>(point.y() / metrics.lineSpacing(), 0, lines.size() - 1));
  const Line& line = lines[row];
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, line.text);
  qsizetype before = 0;
  int before_x = 0;
  for (qsizetype next = graphemes.toNextBoundary(); next > 0; next = graphemes.toNextBoundary()) {
    const int next_x = metrics.horizontalAdvance(line.text.left(next));
    if (point.x() < (before_x + next_x) / 2) break;
    before = next;
    before_x = next_x;
  }
  return line.start + before;
}

QString WrappedText::selected_text() const {
  const qsizetype from = std::min(anchor_, cursor_);
  return text_.mid(from, std::max(anchor_, cursor_) - from);
}

void WrappedText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  anchor_ = cursor_ = index_at(event->position().toPoint());
  update();
}

void WrappedText::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton)) return QWidget::mouseMoveEvent(event);
  cursor_ = index_at(event->position().toPoint());
  update();
}

void WrappedText::mouseDoubleClickEvent(QMouseEvent*) {
  anchor_ = 0;
  cursor_ = text_.size();
  update();
}

QSize WrappedText::sizeHint() const { return minimumSizeHint(); }

QSize WrappedText::minimumSizeHint() const {
  int natural = 0;
  for (const QString& line : text_.split(QLatin1Char('\n')))
    natural = std::max(natural, fontMetrics().horizontalAdvance(line));
  const int width = std::min(natural, wrap_width_);
  return {width, heightForWidth(width)};
}

int WrappedText::heightForWidth(int width) const {
  const QFontMetrics metrics = fontMetrics();
  return static_cast<int>(lines_at(width).size()) * metrics.lineSpacing();
}

void WrappedText::changeEvent(QEvent* event) {
  // Another font wraps otherwise.
  if (event->type() == QEvent::FontChange) lines_width_ = -1;
  QWidget::changeEvent(event);
}

void WrappedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics = fontMetrics();
  const qsizetype from = std::min(anchor_, cursor_);
  const qsizetype to = std::max(anchor_, cursor_);
  int top = 0;
  for (const Line& line : laid_out()) {
    const int baseline = top + metrics.ascent();
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(0, baseline, line.text);
    // The selected part of the line, in the selection's colours over the plain text.
    const qsizetype begin = std::clamp(from - line.start, qsizetype{0}, line.text.size());
    const qsizetype end = std::clamp(to - line.start, qsizetype{0}, line.text.size());
    if (begin < end) {
      const int left = metrics.horizontalAdvance(line.text.left(begin));
      const QRect area(left, top, metrics.horizontalAdvance(line.text.left(end)) - left,
                       metrics.lineSpacing());
      painter.fillRect(area, palette().color(QPalette::Highlight));
      painter.save();
      painter.setClipRect(area);
      painter.setPen(palette().color(QPalette::HighlightedText));
      painter.drawText(0, baseline, line.text);
      painter.restore();
    }
    top += metrics.lineSpacing();
  }
}

void WrappedText::keyPressEvent(QKeyEvent* event) {
  if (event == QKeySequence::Copy) {
    copy();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void WrappedText::copy() const {
  const QString selected = selected_text();
  if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(selected.isEmpty() ? text_ : selected);
}

}  // namespace lumikon
