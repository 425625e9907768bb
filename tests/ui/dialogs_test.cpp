// The program's own dialogs: QMessageBox, literal text, Russian buttons.
#include <algorithm>
#include <functional>
#include <optional>
#include <utility>

#include <QAccessible>
#include <QClipboard>
#include <QMouseEvent>

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/window_support.hpp"
#include "ui/dialogs.hpp"
#include "ui/wrapped_text.hpp"

namespace lumikon {
namespace {

struct SeenBox {
  bool seen = false;
  QString title;
  QString text;
  Qt::TextFormat format = Qt::AutoText;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString shown_text;  // what the box's label holds
  Qt::TextFormat shown_format = Qt::AutoText;
  Qt::TextInteractionFlags shown_interaction;  // a link or a path is copied from the label
  QStringList buttons;
  bool modal = false;
  QString details;  // behind the details button
  QString default_button;
  QSize size;         // the box as it first shows
  QRect screen_area;  // the part of its screen that windows may take
  // Where a run too wide for the box is wrapped on screen: the text it holds, the lines it
  // draws and the width it draws them in.
  bool wrapped = false;
  QString wrapped_text;
  QString wrapped_accessible;
  QStringList wrapped_lines;
  int wrapped_width = 0;
  int wrapped_line_width = 0;  // the widest line drawn
  // The details pane: the text it holds and the lines it draws.
  QString details_text;
  QStringList details_lines;
  bool details_lines_fit = true;  // each within the pane's width
  QSize size_with_details;        // the box once its details are open
};

// Reads the next modal message box once it is up, then closes it with the button titled
// `press`, or OK. Polls from a timer: the box runs its own event loop, so nothing may wait for
// it on the stack.
void read_and_close_next_box(SeenBox& seen, const QString& press = {}) {
  auto* poll = new QTimer;
  QObject::connect(poll, &QTimer::timeout, poll, [&seen, poll, press] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    poll->stop();
    poll->deleteLater();
    seen.seen = true;
    seen.title = box->windowTitle();
    seen.text = box->text();
    seen.format = box->textFormat();
    seen.icon = box->icon();
    seen.modal = box->isModal();
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
      seen.shown_text = label->text();
      seen.shown_format = label->textFormat();
      seen.shown_interaction = label->textInteractionFlags();
    }
    if (auto* wrapped = box->findChild<WrappedText*>(QStringLiteral("wrapped_text"))) {
      seen.wrapped = wrapped->isVisible();
      seen.wrapped_text = wrapped->text();
      if (QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(wrapped))
        seen.wrapped_accessible = reader->text(QAccessible::Name);
      seen.wrapped_lines = wrapped->shown_lines();
      seen.wrapped_width = wrapped->width();
      for (const QString& line : seen.wrapped_lines)
        seen.wrapped_line_width =
            std::max(seen.wrapped_line_width, wrapped->fontMetrics().horizontalAdvance(line));
    }
    seen.details = box->detailedText();
    seen.size = box->frameGeometry().size();
    if (box->screen()) seen.screen_area = box->screen()->availableGeometry();
    if (auto* details = box->findChild<WrappedText*>(QStringLiteral("wrapped_details"))) {
      seen.details_text = details->text();
      // Opened, as the customer does with the details button.
      for (QAbstractButton* button : box->buttons())
        if (box->buttonRole(button) == QMessageBox::ActionRole) button->click();
      box->layout()->activate();
      QApplication::processEvents();
      seen.size_with_details = box->frameGeometry().size();
      seen.details_lines = details->shown_lines();
      for (const QString& line : seen.details_lines)
        if (details->fontMetrics().horizontalAdvance(line) > details->width())
          seen.details_lines_fit = false;
    }
    if (box->defaultButton()) seen.default_button = box->defaultButton()->text();
    QAbstractButton* target = box->button(QMessageBox::Ok);
    for (QAbstractButton* button : box->buttons()) {
      seen.buttons << button->text();
      if (!press.isEmpty() && button->text() == press) target = button;
    }
    (target ? target : box->buttons().front())->click();
  });
  poll->start(10);
}

struct BoxCase {
  const char* kind;
  std::function<void(DialogPresenter&, QWidget*, const QString&, const QString&)> show;
  QMessageBox::Icon icon;
};

TEST(MessageBoxPresenter, ShowsTitleAndTextLiterally) {
  const BoxCase table[] = {
      {"information", &DialogPresenter::information, QMessageBox::Information},
      {"warning", &DialogPresenter::warning, QMessageBox::Warning},
      {"error",
       [](DialogPresenter& p, QWidget* parent, const QString& title, const QString& text) {
         p.error(parent, title, text, {});
       },
       QMessageBox::Critical},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  const QString markup = QStringLiteral("<img src=x> <b>жирный</b> &amp;");
  for (const BoxCase& row : table) {
    SCOPED_TRACE(row.kind);
    SeenBox seen;
    read_and_close_next_box(seen);
    row.show(presenter, &parent, qs("Не удалось загрузить"), markup);
    ASSERT_TRUE(seen.seen);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.title, qs("Не удалось загрузить"));
    EXPECT_EQ(seen.text, markup);
    EXPECT_EQ(seen.format, Qt::PlainText);
    EXPECT_EQ(seen.shown_text, markup);
    EXPECT_EQ(seen.shown_format, Qt::PlainText);
    EXPECT_TRUE(seen.shown_interaction.testFlag(Qt::TextSelectableByMouse));
    EXPECT_EQ(seen.icon, row.icon);
    EXPECT_EQ(seen.buttons, QStringList{qs("ОК")}) << "Cyrillic, not the Latin OK";
  }
}

TEST(MessageBoxPresenter, AnErrorKeepsItsTechnicalCauseBehindTheDetailsButton) {
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  const QString details =
      QStringLiteral("libcurl 18: Transferred a partial file; HTTP 200; 127.0.0.1");
  SeenBox seen;
  read_and_close_next_box(seen);
  presenter.error(&parent, qs("Не удалось загрузить"), qs("Загрузка оборвалась"), details);
  ASSERT_TRUE(seen.seen);
  EXPECT_EQ(seen.text, qs("Загрузка оборвалась"));
  EXPECT_EQ(seen.details, details);
  EXPECT_TRUE(seen.buttons.contains(qs("ОК")));
  // Qt's own button for the details speaks Russian too.
  for (const QString& button : seen.buttons)
    EXPECT_TRUE(button.contains(QRegularExpression(QStringLiteral("[а-яА-Я]"))))
        << button.toStdString();

  SeenBox plain;
  read_and_close_next_box(plain);
  presenter.error(&parent, qs("Не удалось загрузить"), qs("Ошибка сервера"), {});
  ASSERT_TRUE(plain.seen);
  EXPECT_TRUE(plain.details.isEmpty());
  EXPECT_EQ(plain.buttons, QStringList{qs("ОК")});
}

TEST(MessageBoxPresenter, TheSavedDialogOffersTheFolderBesideOk) {
  struct Row {
    const char* press;
    bool asked_for_folder;
  };
  const Row table[] = {{"ОК", false}, {"Показать в папке", true}};
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  const QString text = qs("ЛУМИКОН сохранён в папку Загрузки:\n/home/анна/Загрузки/<b>a</b>.zip");
  for (const Row& row : table) {
    SCOPED_TRACE(row.press);
    SeenBox seen;
    read_and_close_next_box(seen, qs(row.press));
    const bool asked = presenter.saved(&parent, qs("Загрузка завершена"), text);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(asked, row.asked_for_folder);
    EXPECT_EQ(seen.title, qs("Загрузка завершена"));
    EXPECT_EQ(seen.shown_text, text);
    EXPECT_EQ(seen.shown_format, Qt::PlainText);
    EXPECT_EQ(seen.icon, QMessageBox::Information);
    EXPECT_TRUE(seen.modal);
    EXPECT_EQ(seen.buttons.size(), 2);
    EXPECT_TRUE(seen.buttons.contains(qs("ОК")));
    EXPECT_TRUE(seen.buttons.contains(qs("Показать в папке")));
    EXPECT_EQ(seen.default_button, qs("ОК")) << "Enter keeps meaning OK";
  }
}

TEST(MessageBoxPresenter, AVeryLongMessageStaysWithinTheScreenAndWholeInTheDetails) {
  struct Row {
    const char* what;
    QString text;
  };
  const Row table[] = {
      {"one word of 30 000 letters", QString(30000, QChar(u'ж'))},
      {"30 000 letters in words", QStringLiteral("слово ").repeated(5000)},
      {"a line per letter", QStringLiteral("ж\n").repeated(3000)},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  const QString details = QStringLiteral("HTTP 400; 127.0.0.1");
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    SeenBox seen;
    read_and_close_next_box(seen);
    presenter.error(&parent, qs("Не удалось загрузить"), row.text, details);
    ASSERT_TRUE(seen.seen);
    ASSERT_FALSE(seen.screen_area.isEmpty());
    EXPECT_LE(seen.size.width(), seen.screen_area.width());
    EXPECT_LE(seen.size.height(), seen.screen_area.height());
    // Its details open, it is still within a screen of the window's own minimum height; on a
    // lower one the open details may reach below the edge.
    EXPECT_LE(seen.size_with_details.width(), seen.screen_area.width());
    if (seen.screen_area.height() >= 540) {
      EXPECT_LE(seen.size_with_details.height(), seen.screen_area.height());
    }
    // The box shows the start of the message as it is, not one character changed, and an
    // ellipsis; the details keep all of it and the cause.
    EXPECT_LT(seen.text.size(), row.text.size());
    EXPECT_TRUE(seen.text.endsWith(QChar(0x2026)));
    EXPECT_TRUE(row.text.startsWith(seen.text.chopped(1))) << seen.text.toStdString();
    EXPECT_LE(seen.text.size(), 601);
    EXPECT_LE(seen.text.count(QLatin1Char('\n')), 11);
    EXPECT_TRUE(seen.details.contains(row.text));
    EXPECT_TRUE(seen.details.contains(details));
  }
}

// Each kind of line break counts towards the box's twelve lines, CR LF once: a server's text
// of 300 lines never makes the box taller than the screen.
TEST(MessageBoxPresenter, EveryLineBreakCountsTowardsTheBound) {
  struct Row {
    const char* what;
    QString separator;
  };
  const Row table[] = {
      {"LF", QStringLiteral("\n")},       {"CR", QStringLiteral("\r")},
      {"CR LF", QStringLiteral("\r\n")},  {"VT", QStringLiteral("\v")},
      {"FF", QStringLiteral("\f")},       {"NEL", QString(QChar(0x0085))},
      {"U+2028", QString(QChar(0x2028))}, {"U+2029", QString(QChar(0x2029))},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    QStringList lines;
    for (int i = 0; i < 300; ++i) lines << QStringLiteral("строка");
    const QString text = lines.join(row.separator);
    EXPECT_EQ(line_count(text), 300);
    SeenBox seen;
    read_and_close_next_box(seen);
    presenter.error(&parent, qs("Не удалось загрузить"), text, {});
    ASSERT_TRUE(seen.seen);
    EXPECT_LE(line_count(seen.text), 12) << seen.text.size();
    EXPECT_TRUE(text.startsWith(seen.text.chopped(1)));
    EXPECT_TRUE(seen.details_text.startsWith(text));
    EXPECT_LE(seen.size.height(), seen.screen_area.height());
    EXPECT_LE(seen.size.width(), seen.screen_area.width());
    // Twelve lines are shown whole, whatever breaks them.
    const QString twelve = QStringList(lines.mid(0, 12)).join(row.separator);
    SeenBox whole;
    read_and_close_next_box(whole);
    presenter.error(&parent, qs("Не удалось загрузить"), twelve, {});
    EXPECT_EQ(whole.text, twelve);
  }
  const std::pair<const char*, qsizetype> counts[] = {{"a\r\nb", 2}, {"a\n\rb", 3}, {"a\r\rb", 3},
                                                      {"a\r", 2},    {"", 1},       {"a\n\nb", 3}};
  for (const auto& [text, count] : counts) EXPECT_EQ(line_count(qs(text)), count) << text;
}

// The details wrap a long path at its separators, as the completion dialog does, and keep the
// text as it is.
TEST(MessageBoxPresenter, TheDetailsWrapPathsAtTheirSeparators) {
  struct Row {
    const char* what;
    QString details;
    QString separators;  // a drawn line may end with one of these: never inside a word
  };
  const Row table[] = {
      {"a Windows log path",
       qs("libcurl 7: Couldn't connect; 127.0.0.1\n\nЖурнал для службы поддержки: "
          "C:\\Users\\ПользовательницаАлександра\\AppData\\Local\\lumikon-downloader\\logs\\"
          "downloads.log"),
       QStringLiteral(" \\-._")},
      {"a Linux log path",
       qs("Журнал для службы поддержки: /home/Пользовательница_Александра_Константиновна/"
          ".local/state/lumikon-downloader/downloads.log"),
       QStringLiteral(" /-._")},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    SeenBox seen;
    read_and_close_next_box(seen);
    presenter.error(&parent, qs("Не удалось загрузить"), qs("Ошибка"), row.details);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.details_text, row.details);
    ASSERT_GT(seen.details_lines.size(), 1);
    EXPECT_TRUE(seen.details_lines_fit);
    qsizetype at = 0;  // where the line starts in the details
    for (qsizetype i = 0; i + 1 < seen.details_lines.size(); ++i) {
      const QString& line = seen.details_lines[i];
      at += line.size();
      // A line that the text's own line feed ends may end anywhere.
      if (at < row.details.size() && row.details.at(at) == QLatin1Char('\n')) {
        ++at;
        continue;
      }
      ASSERT_FALSE(line.isEmpty());
      EXPECT_TRUE(row.separators.contains(line.back())) << line.toStdString();
    }
  }
}

// The no-browser link is reached by Tab and selected by the keyboard; Ctrl+C copies what is
// selected, or the whole link when nothing is.
TEST(MessageBoxPresenter, TheLinkIsCopiedByKeyboard) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) GTEST_SKIP() << "no clipboard on this platform";
  const QString link = qs("https://t.me/lumikon_orders?start=код");
  const QString text = qs("Не удалось открыть браузер. Скопируйте ссылку:\n") + link;
  struct Row {
    const char* what;
    int select_from, select_length;  // -1: nothing selected
    QString copied;
  };
  const Row table[] = {
      {"nothing selected", -1, 0, link},
      {"a part selected", 0, 10, text.left(10)},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    clipboard->setText(QStringLiteral("before"));
    bool done = false;
    Qt::TextInteractionFlags flags;
    Qt::FocusPolicy policy = Qt::NoFocus;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      poll->stop();
      poll->deleteLater();
      auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
      flags = label->textInteractionFlags();
      policy = label->focusPolicy();
      label->setFocus(Qt::TabFocusReason);
      if (row.select_from >= 0) label->setSelection(row.select_from, row.select_length);
      QTest::keyClick(label, Qt::Key_C, Qt::ControlModifier);
      done = true;
      box->button(QMessageBox::Ok)->click();
    });
    poll->start(10);
    presenter.link(&parent, qs("Telegram"), text, link);
    ASSERT_TRUE(done);
    EXPECT_TRUE(flags.testFlag(Qt::TextSelectableByKeyboard));
    EXPECT_TRUE(policy & Qt::TabFocus);
    EXPECT_EQ(clipboard->text(), row.copied);
  }
}

// The completion message as the window writes it, with paths a customer may have: a long
// Cyrillic user name, a deep folder, a Windows path, one name without any break.
TEST(MessageBoxPresenter, TheSavedDialogShowsThePathExactlyAndWithinTheScreen) {
  struct Row {
    const char* what;
    QString path;
    bool wraps;  // too wide for the box in one piece
  };
  const QString deep = QStringLiteral("/home/пользователь/Загрузки") +
                       QStringLiteral("/папка-с-длинным-названием").repeated(12) +
                       QStringLiteral("/ЛУМИКОН-демо-Windows.bin");
  const Row table[] = {
      {"short", qs("/home/анна/Загрузки/ЛУМИКОН.zip"), false},
      {"long Cyrillic user",
       qs("/home/Пользовательница_Александра_Константиновна/Загрузки/ЛУМИКОН-демо-Windows.bin"),
       true},
      {"deep folder", deep, true},
      {"Windows path",
       qs("C:\\users\\ПользовательницаАлександраКонстантиновна\\Downloads\\ЛУМИКОН-демо-"
          "Windows (2).bin"),
       true},
      {"one name without a break", QStringLiteral("/tmp/") + QString(200, QChar(u'ж')), true},
  };
  MessageBoxPresenter presenter;
  QWidget parent;
  parent.show();
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const QString text = qs("ЛУМИКОН сохранён в папку Загрузки:\n") + row.path;
    SeenBox seen;
    read_and_close_next_box(seen);
    presenter.saved(&parent, qs("Загрузка завершена"), text);
    ASSERT_TRUE(seen.seen);
    EXPECT_EQ(seen.text, text) << "what a copy of the box takes";
    EXPECT_TRUE(seen.details.isEmpty()) << seen.details.toStdString();
    EXPECT_EQ(seen.buttons.size(), 2) << seen.buttons.join(QLatin1Char('|')).toStdString();
    EXPECT_LE(seen.size.width(), seen.screen_area.width());
    EXPECT_LE(seen.size.height(), seen.screen_area.height());
    EXPECT_EQ(seen.wrapped, row.wraps);
    if (!seen.wrapped) {
      EXPECT_EQ(seen.shown_text, text);
      continue;
    }
    // Wrapped on screen only: the reader and the widget keep the text, the lines drawn give
    // it back character for character and stay within the box.
    EXPECT_EQ(seen.wrapped_text, text);
    EXPECT_EQ(seen.wrapped_accessible, text);
    EXPECT_EQ(seen.wrapped_lines.join(QString()), QString(text).remove(QLatin1Char('\n')));
    EXPECT_GT(seen.wrapped_lines.size(), 2);
    EXPECT_LE(seen.wrapped_line_width, seen.wrapped_width);
    // The text leaves room on a narrow screen for the icon, the margins and the frame.
    EXPECT_LE(seen.wrapped_width, std::min(480, seen.screen_area.width() - 160));
  }
}

TEST(WrappedText, BreaksAfterSeparatorsFirstAndKeepsEveryCharacter) {
  struct Row {
    const char* what;
    QString text;
    QString break_after;  // each wrapped line but the last ends with one of these
  };
  const Row table[] = {
      {"slashes", QStringLiteral("/home/пользователь/Загрузки/очень-длинная-папка/ещё/файл.bin"),
       QStringLiteral("/")},
      {"backslashes", qs("C:\\users\\Пользователь\\Downloads\\ЛУМИКОН\\файл.bin"),
       QStringLiteral("\\")},
      {"spaces, else separators", qs("в папку Загрузки/пользователь/файл с пробелами"),
       QStringLiteral(" /")},
      {"hyphens without separators", qs("ЛУМИКОН-демо-версия-для-Windows-и-Mac"),
       QStringLiteral("-")},
      {"no break at all", QString(60, QChar(u'ж')), QString()},
      {"two paragraphs", qs("ЛУМИКОН сохранён:\n/очень/длинный/путь/к/файлу"), QString()},
  };
  const QFontMetrics metrics(QApplication::font());
  const int width = metrics.horizontalAdvance(QStringLiteral("ЖЖЖЖЖЖЖЖЖЖЖЖ"));
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const QStringList lines = wrap_lines(row.text, metrics, width);
    ASSERT_GT(lines.size(), 1);
    EXPECT_EQ(lines.join(QString()), QString(row.text).remove(QLatin1Char('\n')));
    for (qsizetype i = 0; i < lines.size(); ++i) {
      EXPECT_FALSE(lines[i].isEmpty());
      EXPECT_LE(metrics.horizontalAdvance(lines[i]), width) << lines[i].toStdString();
      if (i + 1 < lines.size() && !row.break_after.isEmpty()) {
        EXPECT_TRUE(row.break_after.contains(lines[i].back())) << lines[i].toStdString();
      }
    }
  }
  // A run as wide as the wrap width is left to the box's own label.
  EXPECT_FALSE(has_run_wider_than(qs("ЖЖЖЖЖЖЖЖЖЖЖЖ ЖЖЖЖ"), metrics, width));
  EXPECT_TRUE(has_run_wider_than(qs("ЖЖЖЖЖЖЖЖЖЖЖЖЖ ЖЖЖЖ"), metrics, width));
}

// The mouse selects across the drawn lines; what it takes is the text as given, with its own
// line feed and none of the drawn breaks.
TEST(WrappedText, TheMouseSelectsTheTextAsGiven) {
  const QString text = qs("ЛУМИКОН сохранён в папку Загрузки:\n") +
                       qs("/home/Пользовательница_Александра/Загрузки/папка/ЛУМИКОН-демо.bin");
  const QFontMetrics metrics(QApplication::font());
  WrappedText widget(text, metrics.horizontalAdvance(qs("ЛУМИКОН сохранён в папку Загрузки:")));
  widget.resize(widget.minimumSizeHint());
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  const QStringList lines = widget.shown_lines();
  ASSERT_GE(lines.size(), 3);
  const int line_height = widget.fontMetrics().lineSpacing();
  const int right = widget.width() - 1;
  struct Row {
    const char* what;
    QPoint from, to;
    QString selected;
  };
  const Row table[] = {
      {"everything", {0, 1}, {right, widget.height() - 1}, text},
      {"the second drawn line", {0, line_height + 1}, {right, line_height + 1}, lines[1]},
      {"from the first line into the second",
       {right, 1},
       {right, line_height + 1},
       QStringLiteral("\n") + lines[1]},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, row.from);
    QMouseEvent move(QEvent::MouseMove, QPointF(row.to), widget.mapToGlobal(QPointF(row.to)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, row.to);
    EXPECT_EQ(widget.selected_text(), row.selected);
  }
  QTest::mouseDClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
  EXPECT_EQ(widget.selected_text(), text);
  if (QClipboard* clipboard = QGuiApplication::clipboard()) {
    QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), text);
  }
}

// Where exactly a line ends, one row per rule of the wrap.
TEST(WrappedText, EachRuleDecidesWhereTheLineEnds) {
  const QFontMetrics metrics(QApplication::font());
  const QString box = QStringLiteral("ЖЖЖЖЖЖЖЖЖЖЖЖ");
  const int width = metrics.horizontalAdvance(box);
  const QString acute(QChar(0x0301));
  struct Row {
    const char* what;
    QString text;
    QStringList lines;
  };
  // A line that fits in one piece: a space or a separator shortly before the end.
  auto fits = [&](const QString& head) { return metrics.horizontalAdvance(head) <= width; };
  const Row table[] = {
      {"a line exactly as wide as the box stays whole", box, {box}},
      {"one letter more is cut after the box's width",
       box + QStringLiteral("Ж"),
       {box, QStringLiteral("Ж")}},
      {"a space before a later separator wins",
       qs("ab cd/ЖЖЖЖЖЖЖЖЖЖЖЖ"),
       {qs("ab "), qs("cd/"), box}},
      {"a separator when the line has no space", qs("abcd/ЖЖЖЖЖЖЖЖЖЖЖЖ"), {qs("abcd/"), box}},
      {"a combining mark stays with its separator",
       qs("ЖЖЖЖЖЖЖЖЖЖЖ/") + acute + qs("ЖЖЖ"),
       {}},  // checked below: no line starts with the mark
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    const QStringList lines = wrap_lines(row.text, metrics, width);
    EXPECT_EQ(lines.join(QString()), row.text);
    for (const QString& line : lines)
      EXPECT_TRUE(fits(line) || line.size() <= 2) << line.toStdString();
    if (!row.lines.isEmpty()) {
      EXPECT_EQ(lines, row.lines) << lines.join(QLatin1Char('|')).toStdString();
      continue;
    }
    ASSERT_GT(lines.size(), 1);
    for (const QString& line : lines) EXPECT_FALSE(line.startsWith(acute)) << line.toStdString();
  }
}

// Ctrl+C copies what the mouse selected, only that; with nothing selected, the whole text.
TEST(WrappedText, CtrlCCopiesTheSelectionOrElseTheWholeText) {
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) GTEST_SKIP() << "no clipboard on this platform";
  const QString text = qs("ЛУМИКОН сохранён в папку Загрузки:\n/home/анна/Загрузки/ЛУМИКОН.zip");
  WrappedText widget(text, 2000);
  widget.resize(widget.minimumSizeHint());
  widget.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&widget));
  const QFontMetrics metrics = widget.fontMetrics();
  const int after_first_word = metrics.horizontalAdvance(qs("ЛУМИКОН"));
  struct Row {
    const char* what;
    std::optional<std::pair<QPoint, QPoint>> drag;
    QString copied;
  };
  const Row table[] = {
      {"nothing selected", std::nullopt, text},
      {"the first word", std::pair{QPoint(0, 2), QPoint(after_first_word, 2)}, qs("ЛУМИКОН")},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.what);
    QTest::mouseClick(&widget, Qt::LeftButton, Qt::NoModifier, QPoint(0, 2));  // empties it
    if (row.drag) {
      QTest::mousePress(&widget, Qt::LeftButton, Qt::NoModifier, row.drag->first);
      QMouseEvent move(QEvent::MouseMove, QPointF(row.drag->second),
                       widget.mapToGlobal(QPointF(row.drag->second)), Qt::NoButton, Qt::LeftButton,
                       Qt::NoModifier);
      QApplication::sendEvent(&widget, &move);
      QTest::mouseRelease(&widget, Qt::LeftButton, Qt::NoModifier, row.drag->second);
    }
    clipboard->setText(QStringLiteral("before"));
    QTest::keyClick(&widget, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(clipboard->text(), row.copied);
  }
}

TEST(Application, QtsOwnTextsAreRussian) {
  // Loaded from the resource compiled into the program by configure_application().
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel"), qs("Отмена"));
  EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Close"), qs("Закрыть"));
  EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Select All"), qs("Выделить всё"));
}

TEST(Application, EveryWindowCarriesTheProductsIconInEachSize) {
  // Set by configure_application(), as for the program; a window takes it unless it has its own.
  DownloaderOptions options;
  options.config = LoaderConfig{"http://127.0.0.1:9/api", "", ""};
  options.launcher = std::make_shared<RecordingLauncher>();
  options.sleep_bus_address = NO_BUS;
  DownloaderApp w(options);
  const QIcon icon = w.windowIcon();
  ASSERT_FALSE(icon.isNull());
  for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    const QImage packaged(QStringLiteral(PACKAGED_ICON_DIR "/lumikon-downloader-%1.png").arg(size));
    ASSERT_FALSE(packaged.isNull());
    const QImage shown = icon.pixmap(QSize(size, size)).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
              packaged.convertToFormat(QImage::Format_ARGB32_Premultiplied));
  }
}

TEST(MessageBoxPresenter, ServiceDetailFromTheQueueShowsAsTyped) {
  DownloaderOptions options;
  options.config = LoaderConfig{"http://127.0.0.1:9/api", "", ""};
  options.launcher = std::make_shared<RecordingLauncher>();
  options.sleep_bus_address = NO_BUS;
  DownloaderApp w(options);
  w.show();
  Probe::code_value(w).set(QStringLiteral("ABCDE"));
  Probe::_activate(w);
  SeenBox seen;
  read_and_close_next_box(seen);
  Probe::events(w).put(ErrorEvent{"<img src=x>"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.seen; }, 3000));
  EXPECT_EQ(seen.title, qs("Не удалось загрузить"));
  EXPECT_EQ(seen.shown_text, QStringLiteral("<img src=x>"));
  EXPECT_EQ(seen.shown_format, Qt::PlainText);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Probe::activate_button(w)->isEnabled(); }, 2000));

  // A status from outside stays plain text on the status line as well.
  Probe::_set_progress(w, 60, QStringLiteral("<b>x</b>"));
  auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_EQ(status->text(), QStringLiteral("<b>x</b>"));
}

}  // namespace
}  // namespace lumikon
