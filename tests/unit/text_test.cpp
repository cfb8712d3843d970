#include <gtest/gtest.h>

#include <string>

#include "text/no_case.h"

namespace tolvar {
namespace {

TEST(NoCase, ComparesAsciiLettersOnlyInEveryWidth) {
  EXPECT_TRUE(equalsNoCase("Tools.INI", "tools.ini"));
  EXPECT_FALSE(equalsNoCase("tools.ini", "tools.in"));
  EXPECT_FALSE(equalsNoCase("\xC3\x84", "\xC3\xA4"));  // Ä and ä: not ASCII, not folded
  EXPECT_TRUE(equalsNoCase(u"HKEY_Current_User", u"hkey_current_user"));
  EXPECT_FALSE(equalsNoCase(u"\u00C4", u"\u00E4"));
  EXPECT_TRUE(startsWithNoCase("\\\\?\\hid#VID_F5A1&PID_0325#x", "\\\\?\\HID#Vid_f5a1&Pid_0325#"));
  EXPECT_FALSE(startsWithNoCase("\\\\?\\HID", "\\\\?\\HID#"));
  EXPECT_TRUE(endsWithNoCase("Device.PACK", ".pack"));
  EXPECT_FALSE(endsWithNoCase("pack", ".pack"));
  EXPECT_TRUE(lessNoCase("apple", "Banana"));
  EXPECT_FALSE(lessNoCase("Apple", "apple"));
  EXPECT_EQ(lowerAscii("ZR32K1A-é"), "zr32k1a-é");
  EXPECT_EQ(upperAscii("tdrv1é"), "TDRV1é");
}

}  // namespace
}  // namespace tolvar
