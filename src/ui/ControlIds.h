#pragma once
#include <QWidget>

#include "app/ControlIds.h"

namespace pw {

// Controls carry the numbers of app/ControlIds.h as objectName "id<N>" and the dynamic property
// "controlId"; menu actions as "commandId".

// Gives a widget the id naming the lookups rely on.
void SetControlId(QWidget* control, int id);

// The child of `dialog` with the given control id, or nullptr.
QWidget* FindControl(QWidget* dialog, int id);

}  // namespace pw
