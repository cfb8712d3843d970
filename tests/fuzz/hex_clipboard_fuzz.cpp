// The hex view's clipboard: text copied from another program is pasted as
// bytes only when it is pairs of hexadecimal digits, lands where the caret or
// the selection says, and never breaks the bytes, their sum or the capacity.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hexedit/model/hex_model.h"
#include "tests/fuzz/fuzz_input.h"

using tolvar::hexedit::Column;
using tolvar::hexedit::HexEditModel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::fuzz::FuzzInput in(data, size);
  HexEditModel m;
  m.setCapacity(16 + in.byte());  // small, so that pastes reach it
  std::vector<uint8_t> start(in.byte() % 64);
  for (auto& b : start) b = in.byte();
  m.setData(start);
  m.setCaret(in.byte() % (m.length() + 1), in.flag() ? Column::Hex : Column::Char);
  if (in.flag()) m.setCaret(in.byte() % (m.length() + 1), Column::Hex, true);
  const std::string text(in.rest());

  std::vector<uint8_t> parsed;
  const bool valid = HexEditModel::parseHexText(text, &parsed);
  const uint32_t at = m.hasSelection() ? m.selection().first : m.caret().offset;
  const std::vector<uint8_t> before = m.bytes();
  const bool pasted = m.pasteHexText(text);
  if (pasted && (!valid || parsed.empty())) std::abort();
  if (!pasted && m.bytes() != before) std::abort();
  if (m.length() > m.capacity() || m.sum() != tolvar::hexedit::byteSum(m.bytes())) std::abort();
  if (pasted) {
    for (size_t i = 0; i < parsed.size() && at + i < m.capacity(); ++i)
      if (m.bytes()[at + i] != parsed[i]) std::abort();
  }
  // What the view copies as text pastes back as the same bytes.
  if (valid && !parsed.empty()) {
    HexEditModel copy;
    copy.setData(parsed);
    copy.selectAll();
    std::vector<uint8_t> again;
    if (!HexEditModel::parseHexText(copy.copyHexText(), &again) || again != parsed) std::abort();
  }
  return 0;
}
