/*
 * Tells whether standard error and input are consoles, waits for Enter on the console, and fetches
 * the command line as UTF-8. The wait takes the pending input events out of the console's queue,
 * so keys typed before it returns are not there for a later read.
 */
#include "platform/terminal.h"

#include <windows.h>
#include <algorithm>
#include <shellapi.h>

#include "platform/win32/wide.h"

namespace tolvar {

// GetConsoleMode succeeds only on a console handle, so a redirected stream gives false.
bool standardErrorIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardInputIsTerminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

InputWait waitForInputLine(uint32_t timeoutMs) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  if (in == nullptr || in == INVALID_HANDLE_VALUE || !standardInputIsTerminal()) return InputWait::Closed;
  if (::WaitForSingleObject(in, timeoutMs) != WAIT_OBJECT_0) return InputWait::Quiet;
  // The console's waiting input: Enter pressed among it is a line.
  DWORD count = 0;
  if (!::GetNumberOfConsoleInputEvents(in, &count)) return InputWait::Closed;
  bool enter = false;
  // Only events counted beforehand are read, since ReadConsoleInputW blocks on an empty queue: 40
  // events go as 16, 16 and 8.
  while (count > 0) {
    INPUT_RECORD records[16];
    DWORD read = 0;
    if (!::ReadConsoleInputW(in, records, std::min<DWORD>(count, 16), &read) || read == 0) return InputWait::Closed;
    for (DWORD i = 0; i < read; ++i)
      if (records[i].EventType == KEY_EVENT && records[i].Event.KeyEvent.bKeyDown &&
          records[i].Event.KeyEvent.wVirtualKeyCode == VK_RETURN)
        enter = true;
    count -= read;
  }
  return enter ? InputWait::Line : InputWait::Quiet;
}

std::vector<std::string> utf8Arguments(int argc, char** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  // Falls back to the arguments as main got them, unconverted.
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) out.push_back(win32::narrow(wide[i]));
  ::LocalFree(wide);
  return out;
}

}  // namespace tolvar
