// The project trailer parser and the quick check over arbitrary bytes, and
// the request form built from whatever they accept.
#include <cstdint>
#include <span>
#include <string>

#include "programmer/project/project_file.h"
#include "programmer/project/request_form.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tolvar::programmer;
  std::span<const uint8_t> file(data, size);
  const int quick = checkProjectImage(file);
  ProjectFile record;
  TrailerResult r = record.readTrailer(file);
  if (r.usable()) {
    if (r.codeLength + record.trailerLength != size) __builtin_trap();
    if (record.codeSize > r.codeLength) __builtin_trap();
    RequestFormInput in;
    in.rulesPartIndex = 44;
    in.partKey = [](uint16_t, uint16_t key) -> std::optional<std::string> {
      if (key == 256) return std::string("175|0x80|LAST|tip");
      return std::nullopt;
    };
    (void)buildRequestFormText(file, in);
  }
  (void)quick;
  return 0;
}
