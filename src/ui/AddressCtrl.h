#pragma once
#include <QColor>
#include <QFrame>
#include <array>
#include <cstdint>
#include <string>

#include "app/AddressText.h"

class QLineEdit;
class QLabel;

namespace pw {

// The four-field IPv4 entry (control 1005). Fields take digits only, 0 to 255 each; a dot or a
// third digit moves on to the next field, Backspace in an empty field moves back; a blank field
// reads as 0. The field colours are the window colours current at construction and stay so when
// the desktop's palette changes later.
class AddressCtrl : public QFrame {
  Q_OBJECT
 public:
  explicit AddressCtrl(QWidget* parent = nullptr);
  ~AddressCtrl() override;

  // The packed address, field 0 in the most significant byte (IPM_SETADDRESS/IPM_GETADDRESS).
  void SetAddress(std::uint32_t address);
  // Blank fields read as 0; filledFields (optional) receives how many fields are not blank.
  std::uint32_t GetAddress(int* filledFields = nullptr) const;
  void ClearAddress();

  // "%d.%d.%d.%d" of the four fields; the text stays valid until the next call.
  const char* GetAddressText();

  QLineEdit* Field(int index) const { return m_fields[static_cast<std::size_t>(index)]; }
  QColor TextColour() const { return m_textColour; }
  QColor BackColour() const { return m_backColour; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void OnFieldEdited(int index);
  void ApplyColours();
  int IndexOf(QObject* field) const;

  std::string m_text = "0.0.0.0";
  QColor m_textColour;
  QColor m_backColour;
  std::array<QLineEdit*, 4> m_fields{};
  std::array<QLabel*, 3> m_dots{};
  bool m_applyingColours = false;
};

using app::AddressField;

}  // namespace pw
