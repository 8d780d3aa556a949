/*
 * Tags widgets with their control id and finds a dialog's child by the matching objectName.
 */
#include "ControlIds.h"

#include <QVariant>

namespace pw {

void SetControlId(QWidget* control, int id) {
  if (control == nullptr) return;
  // Statics keep their own names.
  if (id != ids::kStatic) control->setObjectName(QStringLiteral("id%1").arg(id));
  control->setProperty("controlId", id);
}

QWidget* FindControl(QWidget* dialog, int id) {
  if (dialog == nullptr) return nullptr;
  return dialog->findChild<QWidget*>(QStringLiteral("id%1").arg(id));
}

}  // namespace pw
