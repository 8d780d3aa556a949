/*
 * Builds a four-field dotted address entry from four line edits separated by dot labels inside a
 * sunken frame. The frame filters its fields' key and focus events to move between them with the
 * dot, Backspace and arrow keys. Each edit caps its field at 255 and moves on after three digits.
 * GetAddress packs the fields into a 32-bit value, first field highest, and counts how many are
 * filled; SetAddress splits a value back out with AddressField. Colours are taken from the
 * application palette once and put back whenever the palette changes.
 */
#include "AddressCtrl.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>

namespace pw {

AddressCtrl::AddressCtrl(QWidget* parent) : QFrame(parent) {
  // Taken once: a later change of the desktop's colours does not reach the fields.
  const QPalette desktop = QApplication::palette();
  m_textColour = desktop.color(QPalette::Active, QPalette::Text);
  m_backColour = desktop.color(QPalette::Active, QPalette::Base);

  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  setAutoFillBackground(true);
  setFocusPolicy(Qt::StrongFocus);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(2, 0, 2, 0);
  layout->setSpacing(0);
  // All four fields share one validator that allows up to three digits; values above 255 still
  // pass it and are capped in OnFieldEdited.
  auto* validator = new QRegularExpressionValidator(QRegularExpression("[0-9]{0,3}"), this);
  for (int i = 0; i < 4; ++i) {
    auto* field = new QLineEdit(this);
    field->setObjectName(QStringLiteral("field%1").arg(i));
    field->setFrame(false);
    field->setAlignment(Qt::AlignCenter);
    field->setMaxLength(3);
    field->setValidator(validator);
    // Tab enters the entry at its first field and leaves it from any field.
    field->setFocusPolicy(i == 0 ? Qt::StrongFocus : Qt::ClickFocus);
    field->installEventFilter(this);
    connect(field, &QLineEdit::textEdited, this, [this, i] { OnFieldEdited(i); });
    m_fields[static_cast<std::size_t>(i)] = field;
    layout->addWidget(field, 1);
    if (i < 3) {
      auto* dot = new QLabel(QStringLiteral("."), this);
      dot->setAlignment(Qt::AlignCenter);
      m_dots[static_cast<std::size_t>(i)] = dot;
      layout->addWidget(dot, 0);
    }
  }
  // Focus given to the frame lands in the first field.
  setFocusProxy(m_fields[0]);
  ApplyColours();
}

AddressCtrl::~AddressCtrl() = default;

void AddressCtrl::ApplyColours() {
  // Guard: the setPalette calls below raise PaletteChange, which would otherwise call back into
  // this method without end.
  m_applyingColours = true;
  QPalette fixed = palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    fixed.setColor(group, QPalette::Text, m_textColour);
    fixed.setColor(group, QPalette::WindowText, m_textColour);
    fixed.setColor(group, QPalette::Base, m_backColour);
    fixed.setColor(group, QPalette::Window, m_backColour);
  }
  setPalette(fixed);
  for (QLineEdit* field : m_fields) field->setPalette(fixed);
  for (QLabel* dot : m_dots) dot->setPalette(fixed);
  m_applyingColours = false;
}

void AddressCtrl::changeEvent(QEvent* event) {
  QFrame::changeEvent(event);
  // Any outside palette change is overridden with the stored colours.
  if (!m_applyingColours && event->type() == QEvent::PaletteChange) ApplyColours();
}

int AddressCtrl::IndexOf(QObject* field) const {
  for (int i = 0; i < 4; ++i) {
    if (m_fields[static_cast<std::size_t>(i)] == field) return i;
  }
  return -1;
}

void AddressCtrl::OnFieldEdited(int index) {
  QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
  const QString text = field->text();
  // An emptied field stays empty; GetAddress reads it as 0 and does not count it as filled.
  if (text.isEmpty()) return;
  int value = text.toInt();
  // Example: typing 300 shows 255, and because the text was three characters long, the focus still
  // moves on.
  if (value > 255) {
    value = 255;
    field->setText(QStringLiteral("255"));
  }
  // A complete field hands over to the next one, as the dot does.
  if (text.size() == 3 && index < 3) {
    QLineEdit* next = m_fields[static_cast<std::size_t>(index + 1)];
    next->setFocus(Qt::OtherFocusReason);
    next->selectAll();
  }
}

bool AddressCtrl::eventFilter(QObject* watched, QEvent* event) {
  const int index = IndexOf(watched);
  if (index >= 0 && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    // The dot is always swallowed and never typed. It moves on only from a non-empty field, so it
    // cannot be used to skip an empty one.
    if (key->text() == QStringLiteral(".")) {
      if (index < 3 && !field->text().isEmpty()) {
        QLineEdit* next = m_fields[static_cast<std::size_t>(index + 1)];
        next->setFocus(Qt::OtherFocusReason);
        next->selectAll();
      }
      return true;
    }
    // Backspace at the start of a field with nothing selected goes to the end of the previous
    // field without deleting anything there.
    if (key->key() == Qt::Key_Backspace && index > 0 && field->cursorPosition() == 0 &&
        !field->hasSelectedText()) {
      QLineEdit* previous = m_fields[static_cast<std::size_t>(index - 1)];
      previous->setFocus(Qt::OtherFocusReason);
      previous->end(false);
      return true;
    }
    if (key->key() == Qt::Key_Right && index < 3 &&
        field->cursorPosition() == field->text().size()) {
      QLineEdit* next = m_fields[static_cast<std::size_t>(index + 1)];
      next->setFocus(Qt::OtherFocusReason);
      next->home(false);
      return true;
    }
    if (key->key() == Qt::Key_Left && index > 0 && field->cursorPosition() == 0) {
      QLineEdit* previous = m_fields[static_cast<std::size_t>(index - 1)];
      previous->setFocus(Qt::OtherFocusReason);
      previous->end(false);
      return true;
    }
  }
  if (index >= 0 && event->type() == QEvent::FocusOut) {
    // Leaving a field normalises it: "007" reads and shows as 7.
    QLineEdit* field = m_fields[static_cast<std::size_t>(index)];
    if (!field->text().isEmpty()) field->setText(QString::number(field->text().toInt()));
  }
  // Any event not consumed above falls through here, so the field still receives it.
  return QFrame::eventFilter(watched, event);
}

void AddressCtrl::SetAddress(std::uint32_t address) {
  for (int i = 0; i < 4; ++i) {
    m_fields[static_cast<std::size_t>(i)]->setText(QString::number(AddressField(address, i)));
  }
}

std::uint32_t AddressCtrl::GetAddress(int* filledFields) const {
  std::uint32_t address = 0;
  int filled = 0;
  for (QLineEdit* field : m_fields) {
    const QString text = field->text();
    int value = 0;
    if (!text.isEmpty()) {
      ++filled;
      // Out-of-range text is clamped here as well, in case a field has not yet been corrected.
      value = qBound(0, text.toInt(), 255);
    }
    // The first field ends up in the top byte. Example: 10, 0, 0, 1 give 0x0A000001.
    address = (address << 8) | static_cast<std::uint32_t>(value);
  }
  if (filledFields != nullptr) *filledFields = filled;
  return address;
}

void AddressCtrl::ClearAddress() {
  for (QLineEdit* field : m_fields) field->clear();
}

// The pointer points into m_text, so it stays valid only until the next call.
const char* AddressCtrl::GetAddressText() {
  m_text = app::AddressText(GetAddress());
  return m_text.c_str();
}

}  // namespace pw
