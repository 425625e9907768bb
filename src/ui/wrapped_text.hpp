#pragma once

#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

class QFontMetrics;

namespace lumikon {

// `text` cut into lines no wider than `width` where a line would not fit: after a space if the
// line has one, else after a path separator, else after a hyphen, a dot or an underscore, else
// between any two characters. Lines keep every character: joined with line feeds where `text`
// has them, they give `text` back unchanged.
QStringList wrap_lines(const QString& text, const QFontMetrics& metrics, int width);

// True when some run of `text` without white space is wider than `width`, so that a word
// wrap alone cannot keep the text within it.
bool has_run_wider_than(const QString& text, const QFontMetrics& metrics, int width);

// A dialog's text that wraps where it must, a long path among it, without changing it: the
// screen reader and a copy (Ctrl+C, the context menu) get the text as given, only the drawing
// breaks it into lines. The mouse selects (a double click all of it). Its minimum width is the
// wrap width, or the text's own when narrower.
class WrappedText final : public QWidget {
  Q_OBJECT

 public:
  WrappedText(QString text, int wrap_width, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  // The lines as drawn at the widget's present width.
  QStringList shown_lines() const;
  // What the mouse has selected, as it stands in the text; what Ctrl+C copies when not empty.
  QString selected_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  struct Line {
    QString text;
    qsizetype start;  // in text_
  };
  std::vector<Line> laid_out() const;
  // The place in text_ nearest to `point`, on a character boundary.
  qsizetype index_at(QPoint point) const;
  void copy() const;

  // wrap_lines at one width, kept: layouts ask for the height again and again.
  const QStringList& lines_at(int width) const;

  QString text_;
  int wrap_width_;
  mutable int lines_width_ = -1;
  mutable QStringList lines_;
  qsizetype anchor_ = 0;  // the selection runs from here to cursor_
  qsizetype cursor_ = 0;
};

}  // namespace lumikon
