#pragma once

#include <QPalette>
#include <QString>

class QWidget;

namespace lumikon {

// The window's named styles. A widget carries its style name in the STYLE_PROPERTY dynamic
// property, and the style sheet selects on it.
inline constexpr char STYLE_PROPERTY[] = "style_name";

inline constexpr char MAIN_FRAME[] = "Main.TFrame";
inline constexpr char CARD_FRAME[] = "Card.TFrame";
inline constexpr char TITLE_LABEL[] = "Title.TLabel";
inline constexpr char BRAND_LABEL[] = "Brand.TLabel";
inline constexpr char HEADING_LABEL[] = "Heading.TLabel";
inline constexpr char BODY_LABEL[] = "Body.TLabel";
inline constexpr char ACTION_BUTTON[] = "Action.TButton";
inline constexpr char DOWNLOAD_PROGRESSBAR[] = "Download.Horizontal.TProgressbar";

inline constexpr char WINDOW_BACKGROUND[] = "#EEF3FB";
inline constexpr char HEADER_BACKGROUND[] = "#172554";

void set_style_name(QWidget* widget, const char* style_name);
QString style_name(const QWidget* widget);

// A light palette in the flat theme's colours, so a dark desktop theme cannot darken the
// entry, the radio buttons or the dialogs.
QPalette light_palette();

// The style sheet that gives each named style its colours, fonts and padding.
QString window_style_sheet();

}  // namespace lumikon
