/*
 * Converts text between UTF-8 and the ANSI code page by way of UTF-16, the form the Windows calls
 * convert to and from. The page is looked up again on each call, so a change of the environment
 * variable counts from the next conversion.
 */
#include "platform/codepage.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace tolvar {

namespace {

// TOLVAR_ANSI_CODEPAGE ("CP1251") names another single-byte code page, as on
// Linux; else the system's ANSI code page.
UINT codePage() {
  const char* env = std::getenv("TOLVAR_ANSI_CODEPAGE");
  if (env && (env[0] == 'C' || env[0] == 'c') && (env[1] == 'P' || env[1] == 'p')) {
    // strtoul answers 0 when no digits follow: "CP1251" gives 1251, while "CPx" falls through to
    // the system's page, as does a number Windows rejects.
    const unsigned long n = std::strtoul(env + 2, nullptr, 10);
    if (n > 0 && ::IsValidCodePage(UINT(n))) return UINT(n);
  }
  return ::GetACP();
}

std::wstring fromBytes(UINT page, std::string_view text) {
  if (text.empty()) return {};
  // The first call only counts the wide characters, the second writes them. A length of 0 is an
  // error to Windows, hence the early return above.
  const int n = ::MultiByteToWideChar(page, 0, text.data(), int(text.size()), nullptr, 0);
  std::wstring out(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) ::MultiByteToWideChar(page, 0, text.data(), int(text.size()), out.data(), n);
  return out;
}

std::string toBytes(UINT page, const std::wstring& text) {
  if (text.empty()) return {};
  // Characters the page cannot hold become '?' (no best-fit look-alikes).
  const DWORD flags = page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  // For UTF-8 the call fails if given a fallback character or the no-best-fit flag.
  const char* fallback = page == CP_UTF8 ? nullptr : "?";
  const int n = ::WideCharToMultiByte(page, flags, text.data(), int(text.size()), nullptr, 0, fallback, nullptr);
  std::string out(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) ::WideCharToMultiByte(page, flags, text.data(), int(text.size()), out.data(), n, fallback, nullptr);
  return out;
}

}  // namespace

std::string ansiCodePageName() { return "CP" + std::to_string(codePage()); }
std::string utf8ToAnsi(std::string_view utf8) { return toBytes(codePage(), fromBytes(CP_UTF8, utf8)); }
std::string ansiToUtf8(std::string_view ansi) { return toBytes(CP_UTF8, fromBytes(codePage(), ansi)); }

}  // namespace tolvar
