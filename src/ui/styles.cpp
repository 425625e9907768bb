#include "ui/styles.hpp"

#include <QColor>
#include <QVariant>
#include <QWidget>

namespace lumikon {
namespace {

// The colours of the flat theme ("clam") for what the named styles leave open.
constexpr char FRAME[] = "#DCDAD5";
constexpr char LIGHTER[] = "#EEEBE7";
constexpr char DARK[] = "#CFCDC8";
constexpr char DARKER[] = "#BAB5AB";
constexpr char DARKEST[] = "#9E9A91";
constexpr char SELECT_BG[] = "#4A6984";
constexpr char DISABLED_FG[] = "#999999";
constexpr char TEXT[] = "#17203A";

}  // namespace

void set_style_name(QWidget* widget, const char* name) {
  widget->setProperty(STYLE_PROPERTY, QString::fromLatin1(name));
}

QString style_name(const QWidget* widget) { return widget->property(STYLE_PROPERTY).toString(); }

QPalette light_palette() {
  QPalette palette;
  const QColor window(WINDOW_BACKGROUND);
  const QColor text(TEXT);
  const QColor white(Qt::white);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    const QColor foreground = disabled ? QColor(DISABLED_FG) : text;
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::WindowText, foreground);
    palette.setColor(group, QPalette::Base, disabled ? window : white);
    palette.setColor(group, QPalette::AlternateBase, window);
    palette.setColor(group, QPalette::Text, foreground);
    palette.setColor(group, QPalette::PlaceholderText, QColor(DISABLED_FG));
    palette.setColor(group, QPalette::Button, QColor(FRAME));
    palette.setColor(group, QPalette::ButtonText, foreground);
    palette.setColor(group, QPalette::BrightText, white);
    palette.setColor(group, QPalette::Light, white);
    palette.setColor(group, QPalette::Midlight, QColor(LIGHTER));
    palette.setColor(group, QPalette::Mid, QColor(DARKER));
    palette.setColor(group, QPalette::Dark, QColor(DARKEST));
    palette.setColor(group, QPalette::Shadow, QColor(DARKEST));
    palette.setColor(group, QPalette::Highlight, QColor(SELECT_BG));
    palette.setColor(group, QPalette::HighlightedText, white);
    palette.setColor(group, QPalette::ToolTipBase, white);
    palette.setColor(group, QPalette::ToolTipText, text);
    palette.setColor(group, QPalette::Link, QColor("#6D38F5"));
    palette.setColor(group, QPalette::LinkVisited, QColor("#6D38F5"));
  }
  return palette;
}

QString window_style_sheet() {
  // Fonts in points and sizes in logical pixels: Qt scales both on high-DPI screens.
  QString sheet = QStringLiteral(R"(
QFrame[style_name="Main.TFrame"] { background: #EEF3FB; }
QFrame#header_band { background: #172554; }
QFrame[style_name="Card.TFrame"] { background: #FFFFFF; }

QLabel[style_name="Title.TLabel"] { background: #172554; color: #FFFFFF; font: bold 26pt "Arial"; }
QLabel[style_name="Brand.TLabel"] { background: #172554; color: #B7FF45; font: bold 14pt "Arial"; }
QLabel[style_name="Heading.TLabel"] { background: #FFFFFF; color: #17203A; font: bold 16pt "Arial"; }
QLabel[style_name="Body.TLabel"] { background: #FFFFFF; color: #475467; font: 10pt "Arial"; }

QPushButton[style_name="Action.TButton"] {
  font: bold 11pt "Arial";
  padding: 10px 12px;
  color: #17203A;
  background: @FRAME@;
  border: 1px solid @DARKEST@;
  border-radius: 3px;
}
QPushButton[style_name="Action.TButton"]:hover { background: @LIGHTER@; }
QPushButton[style_name="Action.TButton"]:pressed { background: @DARKER@; }
QPushButton[style_name="Action.TButton"]:focus { border-color: @SELECT_BG@; }
QPushButton[style_name="Action.TButton"]:disabled {
  color: @DISABLED_FG@;
  background: @FRAME@;
  border-color: @DARK@;
}

QLineEdit#code_entry {
  font: 13pt "Arial";
  color: #17203A;
  background: #FFFFFF;
  border: 1px solid @DARKEST@;
  border-radius: 2px;
  padding: 7px 4px;
  selection-background-color: @SELECT_BG@;
  selection-color: #FFFFFF;
}
QLineEdit#code_entry:focus { border-color: @SELECT_BG@; }

QProgressBar[style_name="Download.Horizontal.TProgressbar"] {
  background: #DCE5F2;
  border: none;
  border-radius: 0px;
}
QProgressBar[style_name="Download.Horizontal.TProgressbar"]::chunk { background: #6D38F5; }

QFrame#separator { background: @DARK@; border: none; }
)");
  sheet.replace(QStringLiteral("@FRAME@"), QLatin1String(FRAME))
      .replace(QStringLiteral("@LIGHTER@"), QLatin1String(LIGHTER))
      .replace(QStringLiteral("@DARKER@"), QLatin1String(DARKER))
      .replace(QStringLiteral("@DARKEST@"), QLatin1String(DARKEST))
      .replace(QStringLiteral("@DARK@"), QLatin1String(DARK))
      .replace(QStringLiteral("@SELECT_BG@"), QLatin1String(SELECT_BG))
      .replace(QStringLiteral("@DISABLED_FG@"), QLatin1String(DISABLED_FG));
  return sheet;
}

}  // namespace lumikon
