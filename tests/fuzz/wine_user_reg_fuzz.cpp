// A Wine prefix's user.reg as the setup reads and edits it: whatever the file
// holds, a key that opens takes values and gives back what was written,
// removes what was deleted, and the file stays readable; Wine's escaping of
// names and strings reads back as it was written.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

// Names and strings from an alphabet with what needs escaping: quotes,
// backslashes, line breaks, brackets, '=', and characters above 127.
std::string textOf(tolvar::fuzz::FuzzInput& in, size_t max) {
  static const char* const kPieces[] = {"a", "Z", "0", " ", "\"", "\\", "\n", "\r", "\t", "[", "]", "=", "@",
                                        "#", "\xC2\xB5", "\xE4\xB8\xAD", "x", "7", "\x01", "Mex1"};
  std::string s;
  for (size_t n = in.byte() % (max + 1); n > 0 && in.left(); --n) s += kPieces[in.byte() % 20];
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tolvar::fuzz::FuzzInput in(data, size);
  // Escaping alone.
  const std::u16string raw = tolvar::toUtf16(textOf(in, 12));
  if (tolvar::wineUnescape(tolvar::wineEscape(raw, "\"\"")) != raw) tolvar::fuzz::fail("escaping reads back");

  const uint8_t choice = in.byte();
  const std::string keyPath = choice % 3 == 0   ? std::string("SOFTWARE\\Keil\\\xC2\xB5Vision5\\ToolM")
                              : choice % 3 == 1 ? std::string("Software\\Wine\\Fonts")
                                                : textOf(in, 6);
  struct Op {
    uint8_t kind;
    std::string name, value;
    uint32_t number;
  } ops[3];
  for (Op& op : ops) op = {in.byte(), textOf(in, 6), textOf(in, 10), in.u32()};

  const std::filesystem::path prefix = tolvar::fuzz::scratchFolder();
  tolvar::fuzz::writeFile(prefix / "user.reg", in.rest());
  auto registry = tolvar::wineUserRegistry(prefix);
  uint32_t error = 0;
  std::unique_ptr<tolvar::RegistryKey> key = registry->openCurrentUserKey(keyPath, &error);
  if (!key) return 0;
  for (const Op& op : ops) {
    std::string s;
    uint32_t n = 0;
    switch (op.kind % 4) {
      case 0:
        if (key->setString(op.name, op.value) == tolvar::kOk &&
            (key->getString(op.name, &s) != tolvar::kOk || s != op.value))
          tolvar::fuzz::fail("a string written reads back");
        break;
      case 1:
        if (key->setDword(op.name, op.number) == tolvar::kOk &&
            (key->getDword(op.name, &n) != tolvar::kOk || n != op.number))
          tolvar::fuzz::fail("a number written reads back");
        break;
      case 2:
        // A name the file holds twice takes a delete for each.
        for (int i = 0; i < 64 && key->deleteValue(op.name) == tolvar::kOk; ++i) {
        }
        if (key->getString(op.name, &s) != tolvar::kErrorFileNotFound) tolvar::fuzz::fail("a deleted value is gone");
        break;
      default:
        (void)key->getString(op.name, &s);
        (void)key->getDword(op.name, &n);
    }
  }
  // The key is still there after the edits.
  if (!registry->openCurrentUserKey(keyPath, &error)) tolvar::fuzz::fail("the key still opens");
  return 0;
}
