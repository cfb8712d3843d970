/*
 * Walks a HID report descriptor once, item by item, and adds up the bits of each report by its id
 * and kind. The global items set the size, count and id that the next main item uses. After the
 * walk the bit totals become byte lengths, and the longest report of each kind is kept with its
 * id.
 */
#include "platform/hid_report_descriptor.h"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

namespace tolvar {

HidReportLengths parseHidReportLengths(std::span<const uint8_t> d) {
  struct Globals {
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
  };
  Globals g;
  std::vector<Globals> stack;
  // bits per (report id, kind): 0 input, 1 output, 2 feature
  std::map<uint8_t, std::array<uint64_t, 3>> bits;
  HidReportLengths out;

  size_t i = 0;
  while (i < d.size()) {
    uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (i + 1 >= d.size()) break;
      i += 3 + size_t(d[i + 1]);
      continue;
    }
    size_t size = prefix & 0x03;
    // The two size bits encode 0, 1, 2 or 4 data bytes, so code 3 stands for four.
    if (size == 3) size = 4;
    if (i + 1 + size > d.size()) break;
    uint32_t value = 0;
    for (size_t k = 0; k < size; ++k) value |= uint32_t(d[i + 1 + k]) << (8 * k);
    uint8_t type = (prefix >> 2) & 0x03;
    uint8_t tag = prefix >> 4;
    i += 1 + size;

    if (type == 0) {  // main
      int kind = tag == 0x8 ? 0 : tag == 0x9 ? 1 : tag == 0xB ? 2 : -1;
      // Adds rather than assigns, because one report may be built from several main items.
      if (kind >= 0) bits[g.reportId][kind] += uint64_t(g.reportSize) * g.reportCount;
    } else if (type == 1) {  // global
      switch (tag) {
        case 0x7: g.reportSize = value; break;
        case 0x8:
          g.reportId = uint8_t(value);
          out.usesReportIds = true;
          break;
        case 0x9: g.reportCount = value; break;
        case 0xA: stack.push_back(g); break;
        case 0xB:
          if (!stack.empty()) {
            // Restores the report id along with size and count; a pop without a push is ignored.
            g = stack.back();
            stack.pop_back();
          }
          break;
        default: break;
      }
    }
  }

  uint16_t* fields[3] = {&out.input, &out.output, &out.feature};
  uint8_t* ids[3] = {&out.inputId, &out.outputId, &out.featureId};
  for (auto& [id, perKind] : bits) {
    for (int k = 0; k < 3; ++k) {
      if (perKind[k] == 0) continue;
      // Rounds up to whole bytes, then adds the id byte: 12 bits give 2 + 1 = 3.
      uint64_t bytes = (perKind[k] + 7) / 8 + 1;
      if (bytes > *fields[k]) *ids[k] = id;
      *fields[k] = uint16_t(std::min<uint64_t>(std::max<uint64_t>(*fields[k], bytes), 0xFFFF));
    }
  }
  return out;
}

}  // namespace tolvar
