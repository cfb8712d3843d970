// The text table's caption and tool-tip setters for the programmer's dialogs.
#pragma once
#include <cstdint>

#include "platform/qt/template_dialog.h"
#include "programmer/shell/programmer.h"

namespace tolvar::programmer::qt {

// Looks the id up in the current text table; when found, sets the dialog's
// title (asTitle) or the text of the control with that id to the part before
// the first "|". A missing id changes nothing, so the template's text stays.
void setCaption(tolvar::qt::TemplateDialog& dialog, const Programmer& programmer, uint16_t textId, bool asTitle);

// Registers the part after the first "|" of the id's text as the tool tip of
// the control with that id.
void setToolTip(tolvar::qt::TemplateDialog& dialog, const Programmer& programmer, int controlId);

}  // namespace tolvar::programmer::qt
