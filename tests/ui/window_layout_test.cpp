// The window's look: texts per platform, styles, sizes and the bound values.
#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTest>

#include <gtest/gtest.h>

#include "case_names.hpp"
#include "tests/ui/window_support.hpp"

namespace lumikon {
namespace {

struct PlatformCase {
  const char* name;
  const char* fixed_setting;
  HostKind host;
  const char* description;
  const char* fixed_label;  // null: the two radio buttons instead
  const char* platform_value;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

const char* const kDescribeWindows =
    "Введите код доступа для загрузки версии ЛУМИКОНА для Windows.";
const char* const kDescribeMac = "Введите код доступа для загрузки версии ЛУМИКОНА для Mac.";
const char* const kDescribeChoose = "Выберите версию ЛУМИКОНА и введите код доступа.";

class PlatformTexts : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(PlatformTexts, ShowTheVersionOrTheChoice) {
  const PlatformCase& c = GetParam();
  TestWindow t({"https://api.example/x", "", c.fixed_setting}, c.host);
  DownloaderApp& w = *t;

  EXPECT_NE(find_label(w, qs(c.description)), nullptr) << "description";
  EXPECT_EQ(Probe::platform_value(w).get(), qs(c.platform_value));
  auto* windows = w.findChild<QRadioButton*>(QStringLiteral("windows_radio"));
  auto* mac = w.findChild<QRadioButton*>(QStringLiteral("mac_radio"));
  QLabel* fixed = w.findChild<QLabel*>(QStringLiteral("fixed_platform_label"));
  if (c.fixed_label) {
    EXPECT_EQ(windows, nullptr);
    EXPECT_EQ(mac, nullptr);
    EXPECT_TRUE(w.findChildren<QRadioButton*>().isEmpty());
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->text(), qs(c.fixed_label));
    EXPECT_EQ(style_name(fixed), QStringLiteral("Heading.TLabel"));
  } else {
    EXPECT_EQ(fixed, nullptr);
    ASSERT_NE(windows, nullptr);
    ASSERT_NE(mac, nullptr);
    EXPECT_EQ(windows->text(), qs("Для Windows"));
    EXPECT_EQ(mac->text(), qs("Для Mac"));
    EXPECT_EQ(windows->isChecked(), Probe::platform_value(w).get() == QLatin1String("windows"));
    EXPECT_EQ(mac->isChecked(), Probe::platform_value(w).get() == QLatin1String("mac"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    EXPECT_EQ(windows->x(), 0);  // from the left of the row, 24 pixels between the two
    EXPECT_EQ(mac->x(), windows->geometry().right() + 1 + 24);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EachSettingOnEachHost, PlatformTexts,
    ::testing::Values(
        PlatformCase{"windows_on_windows", "windows", HostKind::windows, kDescribeWindows,
                     "Версия: Windows", "windows"},
        PlatformCase{"windows_on_mac", "windows", HostKind::mac, kDescribeWindows,
                     "Версия: Windows", "windows"},
        PlatformCase{"windows_on_other", "windows", HostKind::other, kDescribeWindows,
                     "Версия: Windows", "windows"},
        PlatformCase{"mac_on_windows", "mac", HostKind::windows, kDescribeMac, "Версия: Mac",
                     "mac"},
        PlatformCase{"mac_on_mac", "mac", HostKind::mac, kDescribeMac, "Версия: Mac", "mac"},
        PlatformCase{"mac_on_other", "mac", HostKind::other, kDescribeMac, "Версия: Mac", "mac"},
        PlatformCase{"none_on_windows", "", HostKind::windows, kDescribeChoose, nullptr, "windows"},
        PlatformCase{"none_on_mac", "", HostKind::mac, kDescribeChoose, nullptr, "mac"},
        PlatformCase{"none_on_other", "", HostKind::other, kDescribeChoose, nullptr, "windows"},
        PlatformCase{"capitals_and_spaces", " MAC ", HostKind::windows, kDescribeMac, "Версия: Mac",
                     "mac"},
        PlatformCase{"another_system_means_none", "linux", HostKind::mac, kDescribeChoose, nullptr,
                     "mac"}),
    test::by_name);

TEST(WindowFrame, TitleSizesAndInitialValues) {
  TestWindow t;
  DownloaderApp& w = *t;
  EXPECT_EQ(w.windowTitle(), qs("Загрузчик ЛУМИКОНА — ТОРВЕЛИН · 1.2.0"));
  EXPECT_EQ(w.size(), QSize(760, 590));
  EXPECT_EQ(w.minimumSize(), QSize(700, 540));
  EXPECT_EQ(QApplication::style()->name(), QStringLiteral("fusion"));

  EXPECT_EQ(Probe::code_value(w).get(), QString());
  EXPECT_EQ(Probe::status_value(w).get(), qs("Подготовка загрузки…"));
  EXPECT_EQ(Probe::progress_value(w).get(), 0.0);
  EXPECT_EQ(Probe::percent_value(w).get(), QStringLiteral("0%"));
  EXPECT_FALSE(Probe::busy(w));
  EXPECT_TRUE(Probe::activate_button(w)->isEnabled());
  EXPECT_EQ(Probe::progress(w)->value(), 0);
  EXPECT_EQ(Probe::code_entry(w)->text(), QString());
}

struct StyledText {
  const char* text;
  const char* style;
  int point_size;
  bool bold;
  const char* colour;
  const char* background;
};

TEST(WindowFrame, EveryTextWithItsStyle) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const StyledText table[] = {
      {"ЛУМИКОН", "Title.TLabel", 26, true, "#ffffff", "#172554"},
      {"от Велармии ТОРВЕЛИН", "Brand.TLabel", 14, true, "#b7ff45", "#172554"},
      {"Подготовка загрузки", "Heading.TLabel", 16, true, "#17203a", "#ffffff"},
      {"Выберите версию ЛУМИКОНА и введите код доступа.", "Body.TLabel", 10, false, "#475467",
       "#ffffff"},
      {"Подготовка загрузки…", "Body.TLabel", 10, false, "#475467", "#ffffff"},
      {"0%", "Heading.TLabel", 16, true, "#17203a", "#ffffff"},
      {"Код доступа", "Heading.TLabel", 16, true, "#17203a", "#ffffff"},
      {"После оплаты введите полученный код. При обрыве интернета загрузку можно повторить "
       "тем же кодом.",
       "Body.TLabel", 10, false, "#475467", "#ffffff"},
  };
  for (const StyledText& row : table) {
    SCOPED_TRACE(row.text);
    QLabel* label = find_label(w, qs(row.text));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(style_name(label), QLatin1String(row.style));
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
    EXPECT_EQ(label->font().pointSize(), row.point_size);
    EXPECT_EQ(label->font().bold(), row.bold);
    EXPECT_EQ(label->palette().color(QPalette::WindowText).name(), QLatin1String(row.colour));
    // The label's own background, as drawn.
    const QImage image = label->grab().toImage();
    EXPECT_EQ(image.pixelColor(0, 0).name(), QLatin1String(row.background));
  }

  for (QPushButton* button : {Probe::activate_button(w), Probe::telegram_button(w)}) {
    SCOPED_TRACE(button->text().toStdString());
    EXPECT_EQ(style_name(button), QStringLiteral("Action.TButton"));
    EXPECT_EQ(button->font().pointSize(), 11);
    EXPECT_TRUE(button->font().bold());
  }
  EXPECT_EQ(Probe::activate_button(w)->text(), qs("Продолжить загрузку"));
  EXPECT_EQ(Probe::telegram_button(w)->text(), qs("Заказать код доступа в Telegram"));
  EXPECT_EQ(Probe::code_entry(w)->font().pointSize(), 13);
  EXPECT_EQ(style_name(Probe::progress(w)), QStringLiteral("Download.Horizontal.TProgressbar"));

  // Arial, or the metric-compatible face that stands in for it.
  const QString family = QFontInfo(Probe::code_entry(w)->font()).family();
  EXPECT_TRUE(family == QLatin1String("Arial") || family == QLatin1String("Liberation Sans"))
      << family.toStdString();
}

TEST(WindowFrame, ColoursOfTheBandCardAndBar) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QImage window = w.grab().toImage();
  EXPECT_EQ(window.pixelColor(5, 5).name(), QStringLiteral("#eef3fb"));
  auto* header = w.findChild<QWidget*>(QStringLiteral("header_band"));
  auto* card = w.findChild<QWidget*>(QStringLiteral("card"));
  ASSERT_NE(header, nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(header->geometry().topLeft(), QPoint(18, 18));
  EXPECT_EQ(header->width(), w.width() - 36);
  EXPECT_EQ(card->geometry().top(), header->geometry().bottom() + 1 + 14);
  EXPECT_EQ(window.pixelColor(header->mapTo(&w, QPoint(3, 3))).name(), QStringLiteral("#172554"));
  EXPECT_EQ(window.pixelColor(card->mapTo(&w, QPoint(3, 3))).name(), QStringLiteral("#ffffff"));

  // A flat bar: the filled part in one colour, the trough in another.
  QProgressBar* bar = Probe::progress(w);
  Probe::_set_progress(w, 50);
  const QImage drawn = bar->grab().toImage();
  const int middle = drawn.height() / 2;
  EXPECT_EQ(drawn.pixelColor(drawn.width() / 4, middle).name(), QStringLiteral("#6d38f5"));
  EXPECT_EQ(drawn.pixelColor(drawn.width() * 3 / 4, middle).name(), QStringLiteral("#dce5f2"));
}

TEST(WindowFrame, PercentLabelAndClosingNote) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  QLabel* percent = w.findChild<QLabel*>(QStringLiteral("percent"));
  ASSERT_NE(percent, nullptr);
  const QFontMetrics metrics(percent->font());
  EXPECT_EQ(percent->width(), 5 * metrics.horizontalAdvance(QLatin1Char('0')));
  EXPECT_GE(percent->width(), metrics.horizontalAdvance(QStringLiteral("100%")));
  EXPECT_TRUE(percent->alignment() & Qt::AlignRight);
  // At the right of the bar, 12 pixels from it.
  EXPECT_EQ(percent->x(), Probe::progress(w)->geometry().right() + 1 + 12);

  QLabel* note = w.findChild<QLabel*>(QStringLiteral("closing_note"));
  ASSERT_NE(note, nullptr);
  EXPECT_TRUE(note->wordWrap());
  EXPECT_EQ(note->width(), 650);
  EXPECT_EQ(note->maximumWidth(), 650);
  EXPECT_EQ(note->x(), Probe::code_entry(w)->x());  // left-aligned in the card
  // A longer line than 650 pixels wraps instead of widening the window.
  const QString note_text = note->text();
  note->setText(note_text + QLatin1Char(' ') + note_text);
  QTest::qWait(20);
  EXPECT_EQ(note->width(), 650);
  EXPECT_GE(note->height(), 2 * QFontMetrics(note->font()).height());
}

TEST(WindowFrame, ExtraSpaceGoesToTheCardTheBarAndTheEntry) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* card = w.findChild<QWidget*>(QStringLiteral("card"));
  const QSize card_before = card->size();
  const int bar_before = Probe::progress(w)->width();
  const int entry_before = Probe::code_entry(w)->width();
  const int button_before = Probe::activate_button(w)->width();

  w.resize(960, 790);
  QTest::qWait(50);
  EXPECT_EQ(card->height(), card_before.height() + 200);
  EXPECT_EQ(Probe::progress(w)->width(), bar_before + 200);
  EXPECT_EQ(Probe::code_entry(w)->width(), entry_before + 200);
  EXPECT_EQ(Probe::activate_button(w)->width(), button_before);

  w.resize(300, 200);
  QTest::qWait(50);
  EXPECT_EQ(w.size(), QSize(700, 540));
  // Everything still fits in the card at the smallest size.
  QLabel* note = w.findChild<QLabel*>(QStringLiteral("closing_note"));
  EXPECT_LE(note->mapTo(card, QPoint(0, note->height())).y(), card->height() - 24);
  EXPECT_GE(note->height(), QFontMetrics(note->font()).height());
}

TEST(WindowFrame, AccessibleNames) {
  TestWindow t;
  DownloaderApp& w = *t;
  EXPECT_EQ(Probe::code_entry(w)->accessibleName(), qs("Код доступа"));
  EXPECT_EQ(Probe::activate_button(w)->accessibleName(), qs("Продолжить загрузку"));
  EXPECT_EQ(Probe::telegram_button(w)->accessibleName(), qs("Заказать код доступа в Telegram"));
  EXPECT_FALSE(Probe::progress(w)->accessibleName().isEmpty());
  EXPECT_EQ(find_label(w, qs("Код доступа"))->buddy(), Probe::code_entry(w));
}

// What Tab visits from the code entry, as each stop's accessible name, with or without the
// choice of version; every stop shows on the screen and has a name.
TEST(WindowKeyboard, TabGoesFromTheCodeToContinueTelegramAndTheVersionChoice) {
  struct Row {
    const char* fixed;
    const char* preselected;  // radio that is checked, or null
    QStringList stops;        // after the entry, round to it again
  };
  const QStringList after_entry = {qs("Продолжить загрузку"),
                                   qs("Заказать код доступа в Telegram")};
  const Row table[] = {
      {"", "windows_radio", after_entry + QStringList{qs("Для Windows"), qs("Код доступа")}},
      {"", "mac_radio", after_entry + QStringList{qs("Для Mac"), qs("Код доступа")}},
      {"mac", nullptr, after_entry + QStringList{qs("Код доступа")}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.preselected ? row.preselected : row.fixed);
    TestWindow t({"http://127.0.0.1:9/api", "https://t.example/x", row.fixed},
                 row.preselected && QByteArray(row.preselected) == "mac_radio" ? HostKind::mac
                                                                               : HostKind::other);
    DownloaderApp& w = *t;
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    QApplication::setActiveWindow(&w);
    Probe::_prepare_complete(w);
    ASSERT_TRUE(Probe::code_entry(w)->hasFocus());
    QStringList seen;
    for (qsizetype i = 0; i < row.stops.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QWidget* now = QApplication::focusWidget();
      ASSERT_NE(now, nullptr);
      QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(now);
      ASSERT_NE(reader, nullptr);
      seen << reader->text(QAccessible::Name);
      EXPECT_TRUE(now->isVisible()) << now->metaObject()->className();
      EXPECT_FALSE(now->size().isEmpty()) << now->metaObject()->className();
    }
    EXPECT_EQ(seen, row.stops) << seen.join(QStringLiteral(" → ")).toStdString();
    if (!row.preselected) continue;
    // An arrow key moves the choice, and the tab stop goes with it.
    auto* checked = w.findChild<QRadioButton*>(QLatin1String(row.preselected));
    checked->setFocus(Qt::TabFocusReason);
    QTest::keyClick(checked, checked->objectName() == QLatin1String("windows_radio")
                                 ? Qt::Key_Right
                                 : Qt::Key_Left);
    ASSERT_FALSE(checked->isChecked());
    Probe::telegram_button(w)->setFocus(Qt::TabFocusReason);
    QTest::keyClick(Probe::telegram_button(w), Qt::Key_Tab);
    auto* now = qobject_cast<QRadioButton*>(QApplication::focusWidget());
    ASSERT_NE(now, nullptr);
    EXPECT_NE(now, checked);
    EXPECT_TRUE(now->isChecked());
  }
}

// Every object a screen reader can reach: nothing that takes the focus goes unnamed, and the
// two radio buttons sit in one group named with the question.
void walk(QAccessibleInterface* node, std::vector<QAccessibleInterface*>& all) {
  all.push_back(node);
  for (int i = 0; i < node->childCount(); ++i)
    if (QAccessibleInterface* child = node->child(i)) walk(child, all);
}

TEST(WindowAccessibility, NothingFocusableIsUnnamedAndTheVersionChoiceIsOneGroup) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  std::vector<QAccessibleInterface*> all;
  walk(QAccessible::queryAccessibleInterface(&w), all);
  int focusable = 0;
  QAccessibleInterface* group = nullptr;
  for (QAccessibleInterface* node : all) {
    if (node->state().focusable && !node->state().invisible) {
      ++focusable;
      EXPECT_FALSE(node->text(QAccessible::Name).trimmed().isEmpty())
          << node->object()->metaObject()->className() << " "
          << node->object()->objectName().toStdString();
    }
    if (node->role() == QAccessible::Grouping) group = node;
  }
  EXPECT_GE(focusable, 5);
  ASSERT_NE(group, nullptr);
  EXPECT_EQ(group->text(QAccessible::Name), qs("Выберите версию ЛУМИКОНА"));
  QStringList inside;
  for (int i = 0; i < group->childCount(); ++i)
    if (group->child(i)->role() == QAccessible::RadioButton)
      inside << group->child(i)->text(QAccessible::Name);
  EXPECT_EQ(inside, (QStringList{qs("Для Windows"), qs("Для Mac")}));
}

TEST(WindowFrame, MinimumSizeNeverExceedsTheScreen) {
  struct Row {
    QSize usable;
    QSize minimum;
  };
  const Row table[] = {
      {{1920, 1040}, {700, 540}}, {{700, 540}, {700, 540}}, {{699, 1000}, {699, 540}},
      {{1366, 539}, {700, 539}},  {{683, 354}, {683, 354}}, {{}, {700, 540}},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(testing::Message() << row.usable.width() << "x" << row.usable.height());
    EXPECT_EQ(window_minimum_size(row.usable), row.minimum);
  }
}

// Run as it is on the test screen, and again by CTest on 1366 x 768 at 200 %, where the window's
// content is taller than the screen (LUMIKON_TEST_SCREEN names the screen expected then).
TEST(WindowSmallScreen, EveryControlCanBeReached) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QSize area = w.screen()->availableGeometry().size();
  if (const QByteArray expected = qgetenv("LUMIKON_TEST_SCREEN"); !expected.isEmpty()) {
    ASSERT_EQ(QStringLiteral("%1x%2").arg(area.width()).arg(area.height()),
              QString::fromLatin1(expected))
        << "the fake screen did not take effect";
  }
  EXPECT_LE(w.minimumSize().width(), area.width());
  EXPECT_LE(w.minimumSize().height(), area.height());
  EXPECT_LE(w.frameGeometry().width(), area.width());
  EXPECT_LE(w.frameGeometry().height(), area.height());
  if (area.width() >= 700 && area.height() >= 540) {
    EXPECT_EQ(w.minimumSize(), QSize(700, 540));
  }

  w.resize(w.minimumSize());
  QTest::qWait(50);
  auto* scroll = w.findChild<QScrollArea*>(QStringLiteral("window_scroll"));
  ASSERT_NE(scroll, nullptr);
  QList<QWidget*> controls = {Probe::code_entry(w), Probe::activate_button(w),
                              Probe::telegram_button(w)};
  for (QRadioButton* radio : w.findChildren<QRadioButton*>()) controls << radio;
  for (QWidget* control : controls) {
    SCOPED_TRACE(control->objectName().toStdString());
    // Scrolled to, as the customer would with the scroll bars.
    const QPoint in_content = control->mapTo(scroll->widget(), QPoint(0, 0));
    scroll->horizontalScrollBar()->setValue(in_content.x());
    scroll->verticalScrollBar()->setValue(in_content.y());
    const QRect in_view(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(in_view))
        << in_view.x() << "," << in_view.y() << " " << in_view.width() << "x" << in_view.height()
        << " in " << scroll->viewport()->width() << "x" << scroll->viewport()->height()
        << " scroll " << scroll->verticalScrollBar()->value() << "/"
        << scroll->verticalScrollBar()->maximum() << " content " << scroll->widget()->height();
    const QRect on_screen(control->mapToGlobal(QPoint(0, 0)), control->size());
    EXPECT_TRUE(w.screen()->availableGeometry().contains(on_screen));
  }
}

TEST(BoundValues, KeepTheirWidgetsInStepBothWays) {
  TestWindow t;
  DownloaderApp& w = *t;
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  type_text(Probe::code_entry(w), qs("Ключ 1"));
  EXPECT_EQ(Probe::code_value(w).get(), qs("Ключ 1"));
  Probe::code_value(w).set(qs("другой"));
  EXPECT_EQ(Probe::code_entry(w)->text(), qs("другой"));

  auto* windows = w.findChild<QRadioButton*>(QStringLiteral("windows_radio"));
  auto* mac = w.findChild<QRadioButton*>(QStringLiteral("mac_radio"));
  QTest::mouseClick(mac, Qt::LeftButton);
  EXPECT_EQ(Probe::platform_value(w).get(), QStringLiteral("mac"));
  EXPECT_FALSE(windows->isChecked());
  Probe::platform_value(w).set(QStringLiteral("windows"));
  EXPECT_TRUE(windows->isChecked());
  EXPECT_FALSE(mac->isChecked());

  Probe::status_value(w).set(qs("Скачано 1.0 МБ из 2.0 МБ"));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("status"))->text(), qs("Скачано 1.0 МБ из 2.0 МБ"));
  Probe::progress_value(w).set(62.25);
  EXPECT_EQ(Probe::progress(w)->value(), 623);  // tenths of a percent
  EXPECT_EQ(Probe::progress(w)->maximum(), 1000);
  Probe::percent_value(w).set(QStringLiteral("62%"));
  EXPECT_EQ(w.findChild<QLabel*>(QStringLiteral("percent"))->text(), QStringLiteral("62%"));
}

}  // namespace
}  // namespace lumikon
