// The program's own dialogs: QMessageBox, literal text, Russian buttons.
#include <functional>

#include <QAbstractButton>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include "tests/ui/window_support.hpp"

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
  QStringList buttons;
  bool modal = false;
  QString details;  // behind the details button
  QString default_button;
  QSize size;         // the box as it first shows
  QRect screen_area;  // the part of its screen that windows may take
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
    }
    seen.details = box->detailedText();
    seen.size = box->frameGeometry().size();
    if (box->screen()) seen.screen_area = box->screen()->availableGeometry();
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
    // The box shows the start of the message; the details keep all of it and the cause.
    EXPECT_LT(seen.text.size(), row.text.size());
    QString start = seen.text.chopped(1);
    QString whole = row.text;
    EXPECT_TRUE(whole.remove(QLatin1Char('\n')).startsWith(start.remove(QLatin1Char('\n'))))
        << seen.text.toStdString();
    EXPECT_TRUE(seen.details.contains(row.text));
    EXPECT_TRUE(seen.details.contains(details));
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
  w._activate();
  SeenBox seen;
  read_and_close_next_box(seen);
  Probe::events(w).put(ErrorEvent{"<img src=x>"});
  EXPECT_TRUE(QTest::qWaitFor([&] { return seen.seen; }, 3000));
  EXPECT_EQ(seen.title, qs("Не удалось загрузить"));
  EXPECT_EQ(seen.shown_text, QStringLiteral("<img src=x>"));
  EXPECT_EQ(seen.shown_format, Qt::PlainText);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Probe::activate_button(w)->isEnabled(); }, 2000));

  // A status from outside stays plain text on the status line as well.
  w._set_progress(60, QStringLiteral("<b>x</b>"));
  auto* status = w.findChild<QLabel*>(QStringLiteral("status"));
  EXPECT_EQ(status->textFormat(), Qt::PlainText);
  EXPECT_EQ(status->text(), QStringLiteral("<b>x</b>"));
}

}  // namespace
}  // namespace lumikon
