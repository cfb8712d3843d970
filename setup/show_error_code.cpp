/*
 * Turns a system error code into text and shows it in an error box. The lookup is a parameter with
 * systemText() as its default, so the box does not depend on where the text comes from.
 */
#include "setup/show_error_code.h"

#include <new>

#include "platform/errors.h"

namespace tolvar::setup {

std::string systemText(uint32_t code) {
  std::string text = errorMessage(code);
  if (!text.empty()) return text;
  // Reached only when the platform gave no text.
  switch (code) {
    case 259: return "No more data is available.";
    case kErrorMessageNotFound: return "The system has no message text for this error code.";
    default: return {};
  }
}

int showErrorCode(Ui& ui, const std::string& title, uint32_t code, const std::string* extra,
                  const std::function<std::string(uint32_t)>& lookup) {
  MessageBox box;
  box.caption = title;
  box.icon = Icon::Error;
  box.owned = false;
  // The caption and icon are set before, so a failed allocation still leaves a box to show with
  // the short text.
  try {
    std::string text = lookup(code);
    if (text.empty()) text = lookup(kErrorMessageNotFound);
    if (text.empty()) return 0;
    box.text = extra ? format("Error code = 0x%04X\n%s\n%s", code, text.c_str(), extra->c_str())
                     : format("Error code = 0x%04X\n%s", code, text.c_str());
  } catch (const std::bad_alloc&) {
    box.text = "Memory is not enough !";
  }
  ui.messageBox(box);
  return 0;
}

}  // namespace tolvar::setup
