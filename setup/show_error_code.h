// The setup's error box: "Error code = 0x%04X\n<system text>[\n<extra>]".
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "platform/ui.h"

namespace tolvar::setup {

// The message text of a system error code as the setup shows it; empty when
// there is none. Code 317 is the lookup's own error ("no text for a code").
std::string systemText(uint32_t code);
inline constexpr uint32_t kErrorMessageNotFound = 317;

// Shows the box (error icon, no owner window): the text of code, or when it
// has none the text of the lookup's own error after the requested code; when
// that fails too, no box. Returns 0 in every case.
int showErrorCode(Ui& ui, const std::string& title, uint32_t code, const std::string* extra = nullptr,
                  const std::function<std::string(uint32_t)>& lookup = systemText);

}  // namespace tolvar::setup
