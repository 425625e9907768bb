#pragma once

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
// breaks it into lines. Its minimum width is the wrap width, or the text's own when narrower.
class WrappedText final : public QWidget {
  Q_OBJECT

 public:
  WrappedText(QString text, int wrap_width, QWidget* parent = nullptr);

  const QString& text() const { return text_; }
  // The lines as drawn at the widget's present width.
  QStringList shown_lines() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void copy() const;

  QString text_;
  int wrap_width_;
};

}  // namespace lumikon
