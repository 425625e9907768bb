#pragma once

#include <QString>

#include "ui/bound_value.hpp"

class QLabel;
class QLineEdit;
class QProgressBar;
class QRadioButton;

namespace lumikon {

// The bar works in tenths of a percent, so fractional progress moves it smoothly.
inline constexpr int PROGRESS_BAR_SCALE = 10;

// Each bind keeps one widget in step with one value. The value must outlive the widget, whose
// signals write back into it.
void bind_label(BoundValue<QString>& value, QLabel* label);
void bind_line_edit(BoundValue<QString>& value, QLineEdit* entry);
void bind_progress_bar(BoundValue<double>& value, QProgressBar* bar);
// Checked while the value equals `choice`; checking it writes `choice`.
void bind_radio_button(BoundValue<QString>& value, QRadioButton* radio, const QString& choice);

}  // namespace lumikon
