#include "ui/bindings.hpp"

#include <cmath>

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>

namespace lumikon {

void bind_label(BoundValue<QString>& value, QLabel* label) {
  value.observe([label](const QString& text) { label->setText(text); });
}

void bind_line_edit(BoundValue<QString>& value, QLineEdit* entry) {
  value.observe([entry](const QString& text) {
    if (entry->text() != text) entry->setText(text);
  });
  QObject::connect(entry, &QLineEdit::textChanged, entry,
                   [&value](const QString& text) { value.set(text); });
}

void bind_progress_bar(BoundValue<double>& value, QProgressBar* bar) {
  bar->setRange(0, 100 * PROGRESS_BAR_SCALE);
  value.observe([bar](double progress) {
    bar->setValue(static_cast<int>(std::lround(progress * PROGRESS_BAR_SCALE)));
  });
}

void bind_radio_button(BoundValue<QString>& value, QRadioButton* radio, const QString& choice) {
  value.observe([radio, choice](const QString& current) {
    if (current == choice) radio->setChecked(true);
  });
  QObject::connect(radio, &QRadioButton::toggled, radio, [&value, choice](bool checked) {
    if (checked) value.set(choice);
  });
}

}  // namespace lumikon
