/*
 * Converts text between UTF-8 and the ANSI code page through iconv. Both directions go through
 * convert, and the code page is looked up anew for each call.
 */
#include "platform/codepage.h"

#include "text/utf8.h"

#include <iconv.h>
#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tolvar {

// The environment variable wins, then a locale codeset that begins with CP125, then CP1252; a
// UTF-8 locale therefore gives CP1252.
std::string ansiCodePageName() {
  const char* env = std::getenv("TOLVAR_ANSI_CODEPAGE");
  if (env && *env) return env;
  const char* cs = nl_langinfo(CODESET);
  if (cs && std::strncmp(cs, "CP125", 5) == 0) return cs;
  return "CP1252";
}

namespace {

std::string convert(std::string_view in, const std::string& from, const std::string& to) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  // When iconv does not know the pair of names, the text comes back unchanged.
  if (cd == iconv_t(-1)) return std::string(in);
  std::string out;
  char* src = const_cast<char*>(in.data());
  size_t srcLeft = in.size();
  char buf[256];
  while (srcLeft > 0) {
    char* dst = buf;
    size_t dstLeft = sizeof buf;
    size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    out.append(buf, size_t(dst - buf));
    if (r == size_t(-1)) {
      // Only the buffer is full: its bytes are already in out, and src stands at the first
      // unconverted byte.
      if (errno == E2BIG) continue;
      // A character the target cannot hold, or a broken sequence: write '?'
      // and skip one input character.
      out.push_back('?');
      size_t skip = 1;
      if (from == "UTF-8") skip = decodeUtf8(std::string_view(src, srcLeft), 0).length;
      src += skip;
      srcLeft -= skip;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string utf8ToAnsi(std::string_view utf8) { return convert(utf8, "UTF-8", ansiCodePageName()); }
std::string ansiToUtf8(std::string_view ansi) { return convert(ansi, ansiCodePageName(), "UTF-8"); }

}  // namespace tolvar
