#include "ui/downloader_app.hpp"

#include <algorithm>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "flow/texts.hpp"
#include "ui/bindings.hpp"
#include "ui/desktop/sleep_inhibitor_factory.hpp"
#include "ui/qt_text.hpp"
#include "ui/styles.hpp"

namespace lumikon {
namespace {

constexpr int WINDOW_WIDTH = 760;
constexpr int WINDOW_HEIGHT = 590;
constexpr int MIN_WINDOW_WIDTH = 700;
constexpr int MIN_WINDOW_HEIGHT = 540;
constexpr int NOTE_WRAP_WIDTH = 650;
constexpr int PERCENT_WIDTH_CHARS = 5;
// A frame with this property set is a named group for assistive technology, not a filler.
constexpr char ACCESSIBLE_GROUP[] = "lumikon_accessible_group";

QAccessibleInterface* accessible_group(const QString&, QObject* object) {
  auto* frame = qobject_cast<QFrame*>(object);
  if (frame && frame->property(ACCESSIBLE_GROUP).toBool())
    return new QAccessibleWidget(frame, QAccessible::Grouping);
  return nullptr;
}

// The screen's free area in logical pixels less the window's frame, where known: the frame
// (the title bar, the borders) must fit as well, or its lower edge would lie under the screen's.
QSize usable_area(const QWidget& window) {
  const QScreen* screen = window.screen();
  if (!screen) return {};
  QSize area = screen->availableGeometry().size();
  if (window.windowHandle() && window.isVisible())
    area -= window.frameGeometry().size() - window.geometry().size();
  return area;
}

// The top-left corner that keeps `frame` within `area` as far as it fits.
QPoint within(const QRect& frame, const QRect& area) {
  return {std::max(area.left(), std::min(frame.left(), area.right() + 1 - frame.width())),
          std::max(area.top(), std::min(frame.top(), area.bottom() + 1 - frame.height()))};
}

// A build fixed to one platform wins over the host; detection only preselects a choice the
// customer can still change.
QString initial_platform(const std::string& fixed_platform, HostKind host) {
  return to_qstring(fixed_platform.empty() ? detected_platform_for(host) : fixed_platform);
}

// The label has no parent yet. The layout that takes it later gives it one, and with that an
// owner, so a caller must add what it gets.
QLabel* make_label(std::string_view text, const char* style) {
  auto* label = new QLabel(to_qstring(text));
  // Texts that reach a label may come from outside; they are never read as rich text.
  label->setTextFormat(Qt::PlainText);
  set_style_name(label, style);
  return label;
}

// Hands back two things: the row as the result and its layout through the reference. The row owns
// the layout, so callers fill the layout but add only the row to the card.
QFrame* make_card_row(QBoxLayout*& layout) {
  auto* row = new QFrame;
  set_style_name(row, CARD_FRAME);
  layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return row;
}

// The object name is read as Latin-1, so it has to stay within that character set.
QPushButton* make_action_button(std::string_view text, const char* object_name) {
  auto* button = new QPushButton(to_qstring(text));
  button->setObjectName(QLatin1String(object_name));
  button->setAccessibleName(button->text());
  set_style_name(button, ACTION_BUTTON);
  // A main window has no default button: Enter in the entry must not press one.
  button->setAutoDefault(false);
  button->setDefault(false);
  return button;
}

// The band above the card: the product's name and the maker's.
QFrame* make_header() {
  auto* header = new QFrame;
  header->setObjectName(QStringLiteral("header_band"));
  auto* header_layout = new QVBoxLayout(header);
  header_layout->setContentsMargins(24, 18, 24, 18);
  header_layout->setSpacing(0);
  header_layout->addWidget(make_label(texts::PRODUCT, TITLE_LABEL), 0, Qt::AlignLeft);
  header_layout->addWidget(make_label(texts::BRAND, BRAND_LABEL), 0, Qt::AlignLeft);
  return header;
}

QFrame* make_separator() {
  auto* separator = new QFrame;
  separator->setObjectName(QStringLiteral("separator"));
  separator->setFixedHeight(1);
  return separator;
}

}  // namespace

DownloaderApp::DownloaderApp(DownloaderOptions given, QWidget* parent)
    : QMainWindow(parent),
      options(std::move(given)),
      config_data(
          std::make_shared<const LoaderConfig>(options.config ? *options.config : load_config())),
      events(std::make_shared<EventQueue>()),
      fixed_platform(normalized_platform(config_data->FIXED_PLATFORM)),
      platform_value(initial_platform(fixed_platform, options.host)),
      code_value(QString()),
      status_value(to_qstring(flow.view().status)),
      progress_value(flow.view().progress),
      percent_value(to_qstring(flow.view().percent)) {
  if (!options.dialogs) options.dialogs = std::make_shared<MessageBoxPresenter>();
  if (!options.launcher) options.launcher = std::make_shared<ThreadWorkerLauncher>();
  if (!options.open_url) options.open_url = &QDesktopServices::openUrl;
  if (!options.taskbar) options.taskbar = make_system_taskbar;
  if (!options.alert) options.alert = [](QWidget* window) { QApplication::alert(window); };
  if (!options.announcer) options.announcer = make_system_announcer;
  static const bool group_factory_installed = [] {
    QAccessible::installFactory(&accessible_group);
    return true;
  }();
  (void)group_factory_installed;
  sleep_inhibitor = make_sleep_inhibitor(options.sleep_bus_address);

  setWindowTitle(to_qstring(
      fill(texts::WINDOW_TITLE, place<"title">(APP_TITLE), place<"version">(APP_VERSION))));
  fit_to_screen();
  const QSize usable = usable_area(*this);
  const QSize wanted(WINDOW_WIDTH, WINDOW_HEIGHT);
  resize(usable.isValid() ? wanted.boundedTo(usable).expandedTo(minimumSize()) : wanted);
  QPalette background = palette();
  background.setColor(QPalette::Window, QColor(WINDOW_BACKGROUND));
  setPalette(background);
  setAutoFillBackground(true);

  _configure_style();
  _build_interface();

  poll_timer = new QTimer(this);
  poll_timer->setObjectName(QStringLiteral("poll_timer"));
  poll_timer->setSingleShot(true);
  connect(poll_timer, &QTimer::timeout, this, &DownloaderApp::_poll_events);

  prepare_timer = new QTimer(this);
  prepare_timer->setObjectName(QStringLiteral("prepare_timer"));
  prepare_timer->setSingleShot(true);
  connect(prepare_timer, &QTimer::timeout, this, [this] {
    if (auto step = std::exchange(next_preparation_step, nullptr)) (this->*step)();
  });

  poll_timer->start(POLL_INTERVAL);
  arm_preparation(FIRST_STEP_DELAY, &DownloaderApp::_prepare_step_one);
}

// takeCentralWidget gives up the main window's ownership, so the frame deleted here is not deleted
// a second time by the base class.
DownloaderApp::~DownloaderApp() {
  // The widgets write into the bound values, which are members and would otherwise be
  // destroyed before the widgets that QWidget deletes last.
  delete takeCentralWidget();
}

QSize window_minimum_size(QSize usable) {
  const QSize wanted(MIN_WINDOW_WIDTH, MIN_WINDOW_HEIGHT);
  return usable.isValid() ? wanted.boundedTo(usable.expandedTo(QSize(1, 1))) : wanted;
}

void DownloaderApp::fit_to_screen() {
  const QSize usable = usable_area(*this);
  setMinimumSize(window_minimum_size(usable));
  if (usable.isValid() && (width() > usable.width() || height() > usable.height()))
    resize(size().boundedTo(usable).expandedTo(minimumSize()));
  // A frame that now fits but sticks out below or beside the free area is moved into it.
  const QScreen* now = screen();
  if (!now || !isVisible() || (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)))
    return;
  const QRect area = now->availableGeometry();
  const QRect frame = frameGeometry();
  if (frame.width() <= area.width() && frame.height() <= area.height() && !area.contains(frame))
    move(pos() + (within(frame, area) - frame.topLeft()));
}

void DownloaderApp::moveEvent(QMoveEvent* event) {
  QMainWindow::moveEvent(event);
  if (isVisible()) fit_to_screen();
}

void DownloaderApp::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Now the frame is known, and the window may move to a screen of another size.
  fit_to_screen();
  if (!screen_watched && windowHandle()) {
    screen_watched = true;
    connect(windowHandle(), &QWindow::screenChanged, this, [this](QScreen* now) {
      fit_to_screen();
      if (now)
        connect(now, &QScreen::availableGeometryChanged, this, &DownloaderApp::fit_to_screen,
                Qt::UniqueConnection);
    });
    if (QScreen* now = screen())
      connect(now, &QScreen::availableGeometryChanged, this, &DownloaderApp::fit_to_screen,
              Qt::UniqueConnection);
  }
}

void DownloaderApp::closeEvent(QCloseEvent* event) {
  // The process ends without waiting for the worker: the computer may sleep again at once.
  sleep_inhibitor->release();
  QMainWindow::closeEvent(event);
}

void DownloaderApp::_configure_style() {
  // Fusion plays the part of the flat "clam" theme; should it be missing, the default style
  // simply stays.
  if (QApplication::style()->name() != QLatin1String("fusion")) {
    // create returns null for a style it does not know; setStyle takes ownership of the one it
    // gets.
    if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
      QApplication::setStyle(fusion);
  }
  // Set after the style, because switching styles can reset the application's palette. The palette
  // and font apply to the whole application, the style sheet to this window and its children.
  QApplication::setPalette(light_palette());
  // Liberation Sans has Arial's metrics and Cyrillic; fontconfig maps Arial to it on Linux,
  // and Qt does the same elsewhere through this substitution.
  QFont::insertSubstitution(QStringLiteral("Arial"), QStringLiteral("Liberation Sans"));
  QApplication::setFont(QFont(QStringLiteral("Arial"), 10));
  setStyleSheet(window_style_sheet());
}

void DownloaderApp::_build_interface() {
  auto* outer = new QFrame;
  outer->setObjectName(QStringLiteral("outer_frame"));
  set_style_name(outer, MAIN_FRAME);
  // On a screen smaller than the window's content (200 % on 1366 x 768) the content scrolls,
  // so that every control can still be reached.
  auto* scroll = new QScrollArea;
  scroll->setObjectName(QStringLiteral("window_scroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  // It scrolls to the control that takes the focus; it is no tab stop of its own, which would be
  // an unnamed, invisible one.
  scroll->setFocusPolicy(Qt::NoFocus);
  scroll->setWidget(outer);
  setCentralWidget(scroll);
  auto* outer_layout = new QVBoxLayout(outer);
  outer_layout->setContentsMargins(18, 18, 18, 18);
  outer_layout->setSpacing(0);
  outer_layout->addWidget(make_header());
  outer_layout->addSpacing(14);

  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("card"));
  set_style_name(card, CARD_FRAME);
  outer_layout->addWidget(card, 1);
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(24, 24, 24, 24);
  card_layout->setSpacing(0);

  add_platform_choice(card_layout);
  card_layout->addSpacing(20);
  add_progress_area(card_layout);
  card_layout->addSpacing(18);
  card_layout->addWidget(make_separator());
  card_layout->addSpacing(18);
  add_code_row(card_layout);
  card_layout->addSpacing(10);
  add_order_area(card_layout);
  // The card keeps its widgets at the top and takes the window's extra height below them.
  card_layout->addStretch(1);

  // Tab from the code, where the focus rests once the window is ready, to Continue, to the
  // ordering button, to the version choice, and round again.
  QWidget::setTabOrder(code_entry, activate_button);
  QWidget::setTabOrder(activate_button, telegram_button);
  auto* windows = findChild<QRadioButton*>(QStringLiteral("windows_radio"));
  auto* mac = findChild<QRadioButton*>(QStringLiteral("mac_radio"));
  if (windows && mac) {
    QWidget::setTabOrder(telegram_button, windows);
    QWidget::setTabOrder(windows, mac);
    QWidget::setTabOrder(mac, code_entry);
  }
}

void DownloaderApp::add_platform_choice(QBoxLayout* card_layout) {
  card_layout->addWidget(make_label(texts::HEADING, HEADING_LABEL), 0, Qt::AlignLeft);
  card_layout->addSpacing(4);
  const std::string_view description = fixed_platform == "windows" ? texts::DESCRIPTION_WINDOWS
                                       : fixed_platform == "mac"   ? texts::DESCRIPTION_MAC
                                                                   : texts::DESCRIPTION_CHOOSE;
  QLabel* description_label = make_label(description, BODY_LABEL);
  description_label->setObjectName(QStringLiteral("description"));
  card_layout->addWidget(description_label, 0, Qt::AlignLeft);
  card_layout->addSpacing(14);

  QBoxLayout* platform_layout = nullptr;
  QFrame* platform_row = make_card_row(platform_layout);
  platform_row->setObjectName(QStringLiteral("platform_row"));
  if (fixed_platform.empty()) {
    // The two radio buttons are one question for a screen reader, asked in the window's words.
    platform_row->setProperty(ACCESSIBLE_GROUP, true);
    platform_row->setAccessibleName(to_qstring(texts::VERSION_CHOICE_ACCESSIBLE));
  }
  if (!fixed_platform.empty()) {
    QLabel* fixed = make_label(
        fixed_platform == "windows" ? texts::FIXED_WINDOWS : texts::FIXED_MAC, HEADING_LABEL);
    fixed->setObjectName(QStringLiteral("fixed_platform_label"));
    platform_layout->addWidget(fixed);
  } else {
    auto* windows = new QRadioButton(to_qstring(texts::RADIO_WINDOWS));
    windows->setObjectName(QStringLiteral("windows_radio"));
    auto* mac = new QRadioButton(to_qstring(texts::RADIO_MAC));
    mac->setObjectName(QStringLiteral("mac_radio"));
    // The choice is one tab stop, at the checked button; the arrow keys move between the two.
    for (QRadioButton* radio : {windows, mac}) {
      connect(radio, &QRadioButton::toggled, radio, [radio](bool checked) {
        radio->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
      });
      radio->setFocusPolicy(Qt::ClickFocus);
    }
    bind_radio_button(platform_value, windows, QStringLiteral("windows"));
    bind_radio_button(platform_value, mac, QStringLiteral("mac"));
    platform_layout->addWidget(windows);
    platform_layout->addSpacing(24);
    platform_layout->addWidget(mac);
  }
  platform_layout->addStretch(1);
  card_layout->addWidget(platform_row);
}

// The bar, the percent text and the status line each follow their own bound value; drawing the
// flow's view sets the three together.
void DownloaderApp::add_progress_area(QBoxLayout* card_layout) {
  QBoxLayout* progress_layout = nullptr;
  card_layout->addWidget(make_card_row(progress_layout));
  progress = new QProgressBar;
  progress->setObjectName(QStringLiteral("progress"));
  set_style_name(progress, DOWNLOAD_PROGRESSBAR);
  progress->setTextVisible(false);
  progress->setAccessibleName(to_qstring(texts::PROGRESS_ACCESSIBLE));
  bind_progress_bar(progress_value, progress);
  progress_layout->addWidget(progress, 1);
  progress_layout->addSpacing(12);
  QLabel* percent = make_label("", HEADING_LABEL);
  percent->setObjectName(QStringLiteral("percent"));
  percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bind_label(percent_value, percent);
  progress_layout->addWidget(percent);
  // Five character cells of the label's own font, as the style sheet sets it.
  percent->ensurePolished();
  // A fixed width keeps the bar from changing length as the text grows from "9%" to "10%" and
  // "100%".
  percent->setFixedWidth(QFontMetrics(percent->font()).horizontalAdvance(QLatin1Char('0')) *
                         PERCENT_WIDTH_CHARS);
  card_layout->addSpacing(4);

  QLabel* status = make_label("", BODY_LABEL);
  status->setObjectName(QStringLiteral("status"));
  bind_label(status_value, status);
  card_layout->addWidget(status, 0, Qt::AlignLeft);
}

void DownloaderApp::add_code_row(QBoxLayout* card_layout) {
  QLabel* code_heading = make_label(texts::CODE_HEADING, HEADING_LABEL);
  card_layout->addWidget(code_heading, 0, Qt::AlignLeft);
  card_layout->addSpacing(8);
  QBoxLayout* code_layout = nullptr;
  card_layout->addWidget(make_card_row(code_layout));
  code_entry = new QLineEdit;
  code_entry->setObjectName(QStringLiteral("code_entry"));
  code_entry->setAccessibleName(to_qstring(texts::CODE_HEADING));
  // With a buddy, an ampersand in the heading would be read as a shortcut mark that moves the
  // focus to the entry.
  code_heading->setBuddy(code_entry);
  // The bound value holds the text as typed; trimming and the length check happen on activation.
  bind_line_edit(code_value, code_entry);
  code_layout->addWidget(code_entry, 1);
  code_layout->addSpacing(10);
  activate_button = make_action_button(texts::CONTINUE, "activate_button");
  connect(activate_button, &QPushButton::clicked, this, &DownloaderApp::_activate);
  code_layout->addWidget(activate_button);
}

void DownloaderApp::add_order_area(QBoxLayout* card_layout) {
  telegram_button = make_action_button(texts::ORDER, "telegram_button");
  connect(telegram_button, &QPushButton::clicked, this, &DownloaderApp::_open_telegram);
  card_layout->addWidget(telegram_button);

  card_layout->addSpacing(14);
  QBoxLayout* note_layout = nullptr;
  card_layout->addWidget(make_card_row(note_layout));
  QLabel* note = make_label(texts::CLOSING_NOTE, BODY_LABEL);
  note->setObjectName(QStringLiteral("closing_note"));
  note->setWordWrap(true);
  note->setMaximumWidth(NOTE_WRAP_WIDTH);
  // The note takes up to 650 pixels from the left; the stretch takes whatever is left over.
  note_layout->addWidget(note, 1);
  note_layout->addStretch(0);
}

// Holds one pending step: arming again replaces the step and restarts the timer, so an earlier
// step that has not run yet is dropped.
void DownloaderApp::arm_preparation(std::chrono::milliseconds delay,
                                    void (DownloaderApp::*step)()) {
  next_preparation_step = step;
  prepare_timer->start(delay);
}

ServiceEnvironment DownloaderApp::service_environment() const {
  ServiceEnvironment env = options.service;
  env.config = config_data;
  env.events = events;
  return env;
}

}  // namespace lumikon
