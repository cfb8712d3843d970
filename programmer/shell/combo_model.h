// The state of a combo box: its entries (text and data), selection and
// enabled state, kept by the core and shown by the window.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tolvar::programmer {

struct ComboEntry {
  std::string text;
  uint32_t data = 0;
};

struct ComboModel {
  std::vector<ComboEntry> entries;
  int selected = -1;  // -1: nothing selected
  bool enabled = true;
};

}  // namespace tolvar::programmer
