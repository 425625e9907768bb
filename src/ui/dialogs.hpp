#pragma once

#include <QString>

class QWidget;

namespace lumikon {

// The window's modal dialogs. Each call returns once the user has closed the dialog; tests
// substitute a presenter that records the dialog instead of blocking.
class DialogPresenter {
 public:
  virtual ~DialogPresenter() = default;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  // `details`, when not empty, is the technical cause for support, behind a button.
  virtual void error(QWidget* parent, const QString& title, const QString& text,
                     const QString& details) = 0;
  // A file was saved: an information with a second button beside OK. True when the user
  // asked to see the file in its folder.
  virtual bool saved(QWidget* parent, const QString& title, const QString& text) = 0;
  // An information that hands the customer `link` to copy: Ctrl+C takes the whole of it when
  // nothing is selected.
  virtual void link(QWidget* parent, const QString& title, const QString& text,
                    const QString& link) = 0;
};

// QMessageBox with the text always taken literally: messages come from the service and the
// file system, and a `detail` such as "<img src=x>" must show as those characters. No
// character is ever added or taken: a run too wide for the box (a long path) is wrapped on
// screen only, in the details as well. An error's text, which may come from a server, shows at
// most its start, and the details then begin with the whole of it. The text is selectable by
// mouse and keyboard.
class MessageBoxPresenter final : public DialogPresenter {
 public:
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void error(QWidget* parent, const QString& title, const QString& text,
             const QString& details) override;
  bool saved(QWidget* parent, const QString& title, const QString& text) override;
  void link(QWidget* parent, const QString& title, const QString& text,
            const QString& link) override;
};

// How many lines `text` takes at the least: every kind of line break counts, and CR LF once.
qsizetype line_count(const QString& text);

}  // namespace lumikon
