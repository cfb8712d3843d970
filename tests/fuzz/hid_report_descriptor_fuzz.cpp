// Report descriptors from devices are outside input.
#include <cstddef>
#include <cstdint>

#include "platform/hid_report_descriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::HidReportLengths l = tolvar::parseHidReportLengths({data, size});
  (void)l;
  return 0;
}
