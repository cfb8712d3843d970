// Install, Uninstall and their TOOLS.INI, file and Tools-menu edits, on an IDE
// inside a Wine prefix built for each test.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>

#include "platform/errors.h"
#include "platform/file_write.h"
#include "platform/registry.h"
#include "platform/ui.h"
#include "setup/ide_integration.h"
#include "setup/ini_file.h"
#include "setup_fixtures.h"

namespace tolvar::setup {
namespace {

using namespace testing;

// The value the setup writes behind TDRVn=. The path is relative to the ARM folder, since the
// driver files go to ARM\zentrio\M0Plus_Brisa. Most tests compare the whole string, so a change in
// driverEntry() shows up throughout.
constexpr const char* kEntry = "zentrio\\M0Plus_Brisa\\M0Plus_Brisa.dll(\"Brisa Cortex-M0Plus Debugger\")";

struct Bench {
  MdkPrefix mdk;
  ScriptedUi ui;
  RecordingShell shell;
  FakeView view;
  // Must stay the last member: the context built for it takes the addresses of ui, shell and view
  // and reads mdk.own, and members are constructed in the order they are declared.
  IdeIntegration setup;

  explicit Bench(const std::string& name, const std::string& toolM = "")
      : mdk(name, toolM), setup(SetupContext{&ui, &shell, &view, mdk.own}) {
    setup.toolsIniPath = mdk.chosenToolsIni();
    view.folder = mdk.mdk.string();
  }
  // The fault hook is global to the process. Clearing it here covers tests that leave early
  // through a failed ASSERT, which would otherwise pass their faults on to the next test.
  ~Bench() { setFileFaultHook(nullptr); }
  IniFile ini() const { return IniFile(mdk.toolsIni()); }
  // Opens the registry file anew on each call, so a test sees what the setup has just written. The
  // result is null when user.reg lacks the Tools-menu key, and reg() dereferences it unchecked, so
  // call reg() only where the key exists.
  std::unique_ptr<RegistryKey> toolM() {
    uint32_t err;
    return wineUserRegistry(mdk.prefix)->openCurrentUserKey(kDefaultToolsMenuKey, &err);
  }
  // Any failed read becomes "<missing>", which keeps an absent value apart from one that is
  // present but empty, such as Mid1 after an install.
  std::string reg(const std::string& name) {
    std::string v;
    return toolM()->getString(name, &v) == 0 ? v : "<missing>";
  }
};

TEST(SetupIde, DriverEntryIsWrittenExactlyAsTheIdeReadsIt) {
  EXPECT_EQ(driverEntry(), kEntry);
  EXPECT_EQ(shippedFiles(), (std::vector<std::string>{"Tolvar_Programmer", "libHexEdit.so", "libM0Plus_Brisa.so"}));
}

// The SARMCM3.DLL entry gets the key in its place by number. Comparing as text would put TDRV12
// before TDRV2, while the fourth row expects TDRV2 between TDRV1 and TDRV12. Text behind the
// closing parenthesis and the spelling of the DLL name are kept.
TEST(SetupIde, AddToCpuDllListInsertsInNumberOrderAndRefusesDuplicates) {
  struct Case {
    const char* value;
    const char* key;
    // Result 13 stands for a key already listed or a value without parentheses, 1168 for an empty
    // list or no SARMCM3.DLL entry, and 8 for a value that is too long.
    uint32_t result;
    const char* after;
  } cases[] = {
      {"SARMCM3.DLL(TDRV1,TDRV3)", "TDRV2", 0, "SARMCM3.DLL(TDRV1,TDRV2,TDRV3)"},
      {"SARMCM3.DLL(TDRV1,TDRV3)", "TDRV5", 0, "SARMCM3.DLL(TDRV1,TDRV3,TDRV5)"},
      {"SARMCM3.DLL(TDRV1,TDRV3)", "TDRV0", 0, "SARMCM3.DLL(TDRV0,TDRV1,TDRV3)"},
      {"sarmcm3.dll(TDRV1,TDRV12,TDRV13) -x", "TDRV2", 0, "sarmcm3.dll(TDRV1,TDRV2,TDRV12,TDRV13) -x"},
      {"SARMCM3.DLL(TDRV1,TDRV3)", "TDRV3", 13, nullptr},
      {"SARMCM3.DLL TDRV1", "TDRV2", 13, nullptr},
      {"SARMCM3.DLL()", "TDRV2", 1168, nullptr},
      {"SARM.DLL(TDRV1)", "TDRV2", 1168, nullptr},
      {"SARMCM3.DLL(TDRV1" /* padded below to 300 characters */, "TDRV2", 8, nullptr},
  };
  for (const auto& c : cases) {
    auto dir = tempFolder("cpudll");
    std::string value = c.value;
    // The closing parenthesis is added only after the padding, so the value is well formed and its
    // length, 318 characters, is the sole reason for refusal.
    if (c.result == 8) value += std::string(300, 'x') + ")";
    // The entry under test is CPUDLL3 behind a SARM.DLL entry at CPUDLL0: it has to be found by
    // its DLL name, past a gap in the numbers.
    writeText(dir / "TOOLS.INI", "[ARMADS]\r\nCPUDLL0=SARM.DLL(TDRV0)\r\nCPUDLL3=" + value + "\r\n");
    // An empty context is enough because the list edits use nothing but toolsIniPath.
    IdeIntegration setup(SetupContext{});
    setup.toolsIniPath = (dir / "TOOLS.INI").string();
    EXPECT_EQ(setup.addToCpuDllList("ARMADS", c.key), c.result) << c.value << " + " << c.key;
    // After a refusal the value must read exactly as before, with no half-made edit.
    EXPECT_EQ(IniFile(dir / "TOOLS.INI").value("ARMADS", "CPUDLL3"), c.after ? c.after : value) << c.value;
    fs::remove_all(dir);
  }
}

// The key is matched whole, so removing TDRV10 leaves both TDRV1 and TDRV100 alone. One comma goes
// with it, wherever it stands in the list. A sole key leaves "()", a list that addToCpuDllList
// then refuses with 1168.
TEST(SetupIde, RemoveFromCpuDllListTakesTheKeyAndOneComma) {
  struct Case {
    const char* value;
    const char* after;
  } cases[] = {
      {"SARMCM3.DLL(TDRV1,TDRV10,TDRV3)", "SARMCM3.DLL(TDRV1,TDRV3)"},
      {"SARMCM3.DLL(TDRV10,TDRV3)", "SARMCM3.DLL(TDRV3)"},
      {"SARMCM3.DLL(TDRV1,TDRV10)", "SARMCM3.DLL(TDRV1)"},
      {"SARMCM3.DLL(TDRV10)", "SARMCM3.DLL()"},
      {"SARMCM3.DLL(TDRV1,TDRV100)", "SARMCM3.DLL(TDRV1,TDRV100)"},
  };
  for (const auto& c : cases) {
    auto dir = tempFolder("cpudll-rm");
    writeText(dir / "TOOLS.INI", std::string("[ARM]\nCPUDLL0=") + c.value + "\n");
    IdeIntegration setup(SetupContext{});
    setup.toolsIniPath = (dir / "TOOLS.INI").string();
    setup.removeFromCpuDllList("ARM", "TDRV10");
    EXPECT_EQ(IniFile(dir / "TOOLS.INI").value("ARM", "CPUDLL0"), c.after) << c.value;
    fs::remove_all(dir);
  }
}

TEST(SetupIde, InstallRegistersCopiesAddsToolsEntryAndOpensPacks) {
  // Index 0 of the Tools menu is taken by another program, so the new entry has to go to index 1.
  Bench b("install", "\"Mfg0\"=dword:00000100\n\"Mtx0\"=\"Editor\"\n\"Mex0\"=\"C:\\\\Tools\\\\edit.exe\"\n");
  const std::string before = readText(b.mdk.toolsIni());
  b.setup.install();
  EXPECT_TRUE(b.ui.boxes.empty());

  IniFile ini = b.ini();
  // Each section is numbered by itself: the first free key is TDRV10 in [ARMADS] but TDRV4 in
  // [ARM].
  EXPECT_EQ(ini.value("ARMADS", "TDRV10"), kEntry);
  EXPECT_EQ(ini.value("ARMADS", "CPUDLL1"),
            "SARMCM3.DLL(TDRV1,TDRV2,TDRV3,TDRV4,TDRV5,TDRV6,TDRV7,TDRV8,TDRV9,TDRV10)");
  // The SARM.DLL list stays as it was; only the SARMCM3.DLL list gets the key.
  EXPECT_EQ(ini.value("ARMADS", "CPUDLL0"), "SARM.DLL(TDRV0,TDRV1,TDRV2,TDRV3,TDRV4)");
  EXPECT_EQ(ini.value("ARM", "TDRV4"), kEntry);
  EXPECT_EQ(ini.value("ARM", "CPUDLL1"), "SARMCM3.DLL(TDRV1,TDRV2,TDRV3,TDRV4)");
  // The new line follows its anchor; every other line is kept, CR LF included.
  const std::string after = readText(b.mdk.toolsIni());
  EXPECT_NE(after.find("TDRV9=BIN\\FASTSIM.DLL(\"Fast Simulator\")\r\nTDRV10=" + std::string(kEntry) + "\r\nDELDRVPKG0"),
            std::string::npos);
  // Exactly one line more per section: the CPUDLL1 lines are changed in place and add none.
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), std::count(before.begin(), before.end(), '\n') + 2);
  EXPECT_NE(after.find("; local drivers added by the lab\r\n"), std::string::npos);

  for (const auto& f : shippedFiles()) EXPECT_EQ(readText(b.mdk.driverFolder() / f), "contents of " + f);
  EXPECT_EQ(b.reg("Mtx0"), "Editor");
  EXPECT_EQ(b.reg("Mtx1"), "zentrio Tolvar");
  // The menu command is stored as the drive path the IDE uses, not as the Unix path the file was
  // copied to.
  EXPECT_EQ(b.reg("Mex1"), "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
  EXPECT_EQ(b.reg("Mid1"), "");
  EXPECT_EQ(b.reg("Mag1"), "$D #H");
  uint32_t flags = 0;
  EXPECT_EQ(b.toolM()->getDword("Mfg1", &flags), 0u);
  EXPECT_EQ(flags, 0x100u);
  // Other keys of the registry file are untouched.
  EXPECT_NE(readText(b.mdk.prefix / "user.reg").find("[Software\\\\Wine\\\\Fonts] 1700000000\n#time="), std::string::npos);

  // Both packs beside the setup are opened, the one with the upper-case extension too.
  ASSERT_EQ(b.shell.opened.size(), 2u);
  EXPECT_EQ(fs::path(b.shell.opened[0]).filename(), "Extra.PACK");
  EXPECT_EQ(fs::path(b.shell.opened[1]).filename(), "zentrio.M0Plus_DFP.1.0.2.pack");
  EXPECT_TRUE(b.view.installEnabled && b.view.uninstallEnabled);
  EXPECT_EQ(b.view.installText, "&Reinstall");
  // A leftover temporary file would mean that a replacement of TOOLS.INI was not finished.
  for (const auto& e : fs::directory_iterator(b.mdk.mdk))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST(SetupIde, InstallTwiceRewritesTheSameEntriesAndUninstallRestoresTheFile) {
  Bench b("twice");
  const std::string original = readText(b.mdk.toolsIni());
  b.setup.install();
  const std::string once = readText(b.mdk.toolsIni());
  // A changed library shows that the second install copies the files again, even though the driver
  // is already registered.
  writeText(b.mdk.own / "libHexEdit.so", "newer");
  b.setup.install();
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(readText(b.mdk.toolsIni()), once);
  EXPECT_EQ(readText(b.mdk.driverFolder() / "libHexEdit.so"), "newer");
  EXPECT_EQ(b.reg("Mex0"), "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
  EXPECT_EQ(b.reg("Mtx1"), "<missing>");
  // Two packs are opened per install, hence four after two runs.
  EXPECT_EQ(b.shell.opened.size(), 4u);

  b.setup.uninstall();
  EXPECT_TRUE(b.ui.boxes.empty());
  // The original bytes must come back, which needs the new lines, the list edits and their commas
  // all undone.
  EXPECT_EQ(readText(b.mdk.toolsIni()), original);
  EXPECT_FALSE(fs::exists(b.mdk.driverFolder()));
  EXPECT_EQ(b.reg("Mex0"), "<missing>");
  EXPECT_EQ(b.reg("Mfg0"), "<missing>");
  EXPECT_TRUE(b.view.installEnabled);
  EXPECT_FALSE(b.view.uninstallEnabled);
  EXPECT_EQ(b.view.installText, "&Install");
}

TEST(SetupIde, ArmadsListNamingTheFreeKeyIsReportedButArmStillGetsTheLine) {
  Bench b("listed");
  IniFile ini = b.ini();
  // The list already names TDRV10 while no TDRV10 line exists. Free keys are chosen by their
  // lines, so the setup picks TDRV10 and the list then refuses it as a duplicate.
  ini.writeValue("ARMADS", "CPUDLL1", "SARMCM3.DLL(TDRV1,TDRV10)");
  // The same state in [ARM] is accepted: the line is added, the list stays as it is and no box
  // appears.
  ini.writeValue("ARM", "CPUDLL1", "SARMCM3.DLL(TDRV1,TDRV4)");
  b.setup.install();
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_EQ(b.ui.boxes[0].box.text,
            "Error code = 0x000D\nThe data is not valid.\nCan't add driver to ARMADS section in \"Tools.ini\"");
  EXPECT_EQ(b.ui.boxes[0].box.caption, "TolvarSetup");
  EXPECT_EQ(b.ui.boxes[0].box.icon, Icon::Error);
  EXPECT_FALSE(b.ui.boxes[0].box.owned);
  // The failed list edit keeps the [ARMADS] line from being written as well, so no half
  // registration is left in that section.
  EXPECT_EQ(ini.value("ARMADS", "TDRV10"), "");
  EXPECT_EQ(ini.value("ARM", "TDRV4"), kEntry);
  EXPECT_EQ(ini.value("ARM", "CPUDLL1"), "SARMCM3.DLL(TDRV1,TDRV4)");
  // Install goes on with the remaining steps.
  EXPECT_TRUE(fs::exists(b.mdk.driverFolder() / "Tolvar_Programmer"));
}

TEST(SetupIde, ArmOnlyFileInstallsBelowArmPathAndUninstallTakesEverythingBack) {
  Bench b("armonly");
  // TDRV0 is taken, so the driver gets TDRV1, and without [ARMADS] the PATH of [ARM] alone decides
  // where the files go.
  const std::string text = "[UV2]\nARM=1\n\n[ARM]\nPATH=\"C:\\Keil_v5\\ARM\\\"\nCPUDLL0=SARMCM3.DLL(TDRV0)\n"
                           "TDRV0=BIN\\LINKA.DLL(\"Link A\")\n";
  writeText(b.mdk.toolsIni(), text);
  const std::string reg = readText(b.mdk.prefix / "user.reg");
  EXPECT_TRUE(b.setup.install().ok());
  // The second run must find the first one's menu entry and reuse it; otherwise Mex1 would appear
  // below.
  EXPECT_TRUE(b.setup.install().ok());
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(b.ini().value("ARM", "TDRV1"), kEntry);
  for (const auto& f : shippedFiles()) EXPECT_TRUE(fs::exists(b.mdk.driverFolder() / f)) << f;
  // One entry, and it starts the programmer that was copied.
  EXPECT_EQ(b.reg("Mex0"), "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
  EXPECT_EQ(b.reg("Mex1"), "<missing>");

  EXPECT_TRUE(b.setup.uninstall().ok());
  EXPECT_FALSE(fs::exists(b.mdk.driverFolder()));
  EXPECT_EQ(readText(b.mdk.toolsIni()), text);
  EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), reg);
}

TEST(SetupIde, UninstallAlsoRemovesCommandlessEntriesAnEarlierSetupLeft) {
  // Both entries have an empty command, so only their title tells whose they are. With two in a
  // row, the removal has to go on after the first one.
  Bench b("legacy", "\"Mfg0\"=dword:00000100\n\"Mtx0\"=\"zentrio Tolvar\"\n\"Mex0\"=\"\"\n\"Mid0\"=\"\"\n\"Mag0\"=\"$D #H\"\n"
                    "\"Mfg1\"=dword:00000100\n\"Mtx1\"=\"zentrio Tolvar\"\n\"Mex1\"=\"\"\n\"Mid1\"=\"\"\n\"Mag1\"=\"$D #H\"\n");
  EXPECT_TRUE(b.setup.uninstall().ok());
  EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), std::string(kUserRegHead) + kUserRegTail);
}

TEST(SetupIde, UninstallTakesOutADriverKeyThatStandsTwice) {
  Bench b("twice");
  // Readers take a key's first line: the second names the driver again once
  // the first is gone.
  const std::string entry = "TDRV0=" + std::string(kEntry);
  writeText(b.mdk.toolsIni(), "[ARMADS]\nPATH=C:\\Keil_v5\\ARM\\\nCPUDLL0=SARMCM3.DLL(TDRV0,TDRV1)\n" + entry + "\n" +
                                  entry + "\nTDRV1=B.DLL\n");
  EXPECT_TRUE(b.setup.uninstall().ok());
  // Both lines are gone and TDRV0 has left the list, while the unrelated TDRV1 keeps its line and
  // its place in the list.
  EXPECT_EQ(b.ini().readSection("ARMADS"),
            (std::vector<std::string>{"PATH=C:\\Keil_v5\\ARM\\", "CPUDLL0=SARMCM3.DLL(TDRV1)", "TDRV1=B.DLL"}));
}

TEST(SetupIde, AnIndexWithAnyValueLeftIsNotFree) {
  // Index 1 has lost its command but the rest of it is another tool's.
  const std::string toolM =
      "\"Mfg0\"=dword:00000100\n\"Mtx0\"=\"Editor\"\n\"Mex0\"=\"C:\\\\e.exe\"\n"
      "\"Mfg1\"=dword:00000100\n\"Mtx1\"=\"Viewer\"\n\"Mid1\"=\"\"\n\"Mag1\"=\"-v\"\n";
  // Index 1 has no command but still has a title and arguments. An index is free only when none of
  // its values is left, so the entry goes to index 2, and uninstall takes out just that one.
  Bench b("notfree", toolM);
  const std::string reg = readText(b.mdk.prefix / "user.reg");
  EXPECT_TRUE(b.setup.install().ok());
  EXPECT_EQ(b.reg("Mtx1"), "Viewer");
  EXPECT_EQ(b.reg("Mag1"), "-v");
  EXPECT_EQ(b.reg("Mex1"), "<missing>");
  EXPECT_EQ(b.reg("Mtx2"), "zentrio Tolvar");
  EXPECT_TRUE(b.setup.uninstall().ok());
  EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), reg);
}

TEST(SetupIde, FirstFreeKeyTdrv0StillGetsItsLine) {
  // With TDRV0 free there is no lower driver line to insert behind. The new line goes after the
  // CPUDLL0 line instead, and the key goes to the front of the list.
  Bench b("tdrv0");
  writeText(b.mdk.toolsIni(), "[ARMADS]\r\nPATH=C:\\Keil_v5\\ARM\\\r\nCPUDLL0=SARMCM3.DLL(TDRV1)\r\nTDRV1=BIN\\A.DLL(\"A\")\r\n\r\n[X]\r\n");
  b.setup.install();
  EXPECT_TRUE(b.ui.boxes.empty());
  EXPECT_EQ(readText(b.mdk.toolsIni()),
            "[ARMADS]\r\nPATH=C:\\Keil_v5\\ARM\\\r\nCPUDLL0=SARMCM3.DLL(TDRV0,TDRV1)\r\nTDRV0=" + std::string(kEntry) +
                "\r\nTDRV1=BIN\\A.DLL(\"A\")\r\n\r\n[X]\r\n");
  EXPECT_EQ(b.view.installText, "&Reinstall");
}

TEST(SetupIde, AnEmptyLineOfTheFreeKeyTakesTheEntryInPlace) {
  Bench b("emptykey");
  // TDRV3 is present but empty, and stands before its anchor TDRV2: a second
  // TDRV3 line after TDRV2 would stay hidden behind the empty one.
  writeText(b.mdk.toolsIni(), "[ARMADS]\nPATH=C:\\Keil_v5\\ARM\\\nTDRV3=\nCPUDLL0=SARMCM3.DLL(TDRV0)\n"
                              "TDRV0=A.DLL\nTDRV1=B.DLL\nTDRV2=C.DLL\n");
  b.setup.install();
  EXPECT_TRUE(b.ui.boxes.empty());
  // TDRV3 still stands only once and now carries the entry. The list edit is the same as for a new
  // line.
  EXPECT_EQ(b.ini().readSection("ARMADS"),
            (std::vector<std::string>{"PATH=C:\\Keil_v5\\ARM\\", "TDRV3=" + std::string(kEntry),
                                      "CPUDLL0=SARMCM3.DLL(TDRV0,TDRV3)", "TDRV0=A.DLL", "TDRV1=B.DLL", "TDRV2=C.DLL"}));
  EXPECT_EQ(b.view.installText, "&Reinstall");
}

TEST(SetupIde, AllDriverKeysTakenIsReportedAndNothingWritten) {
  Bench b("full");
  std::string text = "[ARMADS]\nPATH=C:\\Keil_v5\\ARM\\\nCPUDLL0=SARMCM3.DLL(TDRV1)\n";
  // The lines cover TDRV0 to TDRV255, the whole range the setup tries. There is no [ARM] section,
  // so one box is expected.
  for (int n = 0; n < 256; ++n) text += "TDRV" + std::to_string(n) + "=BIN\\D" + std::to_string(n) + ".DLL\n";
  writeText(b.mdk.toolsIni(), text);
  b.setup.install();
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_NE(b.ui.boxes[0].box.text.find("Can't add driver to ARMADS section in \"Tools.ini\"\nTDRV0 to TDRV255 are all in use."),
            std::string::npos);
  EXPECT_EQ(readText(b.mdk.toolsIni()), text);
}

TEST(SetupIde, LongSectionsKeepEveryLineWhenRewritten) {
  Bench b("long");
  std::string text = "[ARMADS]\nPATH=C:\\Keil_v5\\ARM\\\nCPUDLL0=SARMCM3.DLL(TDRV0)\nTDRV0=BIN\\A.DLL\n";
  // The 3000 lines come to about 170,000 bytes, so a read through a buffer of fixed size would
  // show up as lost lines at the end.
  for (int n = 0; n < 3000; ++n) text += "BOOK" + std::to_string(n) + "=HLP\\" + std::string(40, 'b') + ".pdf\n";
  writeText(b.mdk.toolsIni(), text);
  b.setup.install();
  auto lines = b.ini().readSection("ARMADS");
  // PATH, CPUDLL0, TDRV0 and 3000 BOOK lines make 3003, and the new driver line is the one added
  // to them.
  ASSERT_EQ(lines.size(), 3003u + 1);
  EXPECT_EQ(lines[3], "TDRV1=" + std::string(kEntry));
  EXPECT_EQ(lines.back(), "BOOK2999=HLP\\" + std::string(40, 'b') + ".pdf");
}

TEST(SetupIde, ToolsMenuStopsAtTheFirstMissingIndex) {
  // Index 1 is missing, so the scan ends there and does not reach the programmer's entry at index
  // 2. The new entry fills index 1 although one with the same program stands further on.
  Bench b("gaps",
          "\"Mfg0\"=dword:00000100\n\"Mex0\"=\"C:\\\\a.exe\"\n"
          "\"Mfg2\"=dword:00000100\n\"Mex2\"=\"C:\\\\Keil_v5\\\\ARM\\\\zentrio\\\\M0Plus_Brisa\\\\Tolvar_Programmer.exe\"\n");
  b.setup.install();
  EXPECT_EQ(b.reg("Mtx1"), "zentrio Tolvar");
  EXPECT_EQ(b.reg("Mex1"), "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
  EXPECT_EQ(b.reg("Mex0"), "C:\\a.exe");
}

TEST(SetupIde, ToolsMenuIsLeftAloneForAnOldIdeOrAMissingKey) {
  {
    Bench b("uv4old");
    // Version 4 is below the 5 that the Tools-menu step asks for. Only that step is left out: the
    // files are still copied and the packs opened.
    writeBytes(b.mdk.mdk / "UV4" / "UV4.exe", buildPe(Version{{4, 74, 0, 22}}));
    b.setup.install();
    EXPECT_EQ(b.reg("Mex0"), "<missing>");
    EXPECT_TRUE(fs::exists(b.mdk.driverFolder() / "libM0Plus_Brisa.so"));
    EXPECT_EQ(b.shell.opened.size(), 2u);
  }
  {
    Bench b("nokey");
    // A user.reg without the Tools-menu key is left byte for byte as it is; the setup does not
    // create the key, and it shows no box for it.
    writeText(b.mdk.prefix / "user.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Other] 1\n");
    const std::string reg = readText(b.mdk.prefix / "user.reg");
    b.setup.install();
    EXPECT_TRUE(b.ui.boxes.empty());
    EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), reg);
    EXPECT_EQ(b.ini().value("ARMADS", "TDRV10"), kEntry);
  }
}

TEST(SetupIde, UninstallClosesTheGapOrDeletesTheLastEntry) {
  const std::string entries =
      "\"Mfg0\"=dword:00000100\n\"Mtx0\"=\"zentrio Tolvar\"\n\"Mex0\"=\"C:\\\\x\\\\Tolvar_Programmer\"\n\"Mid0\"=\"\"\n\"Mag0\"=\"$D #H\"\n"
      "\"Mfg1\"=dword:00000100\n\"Mtx1\"=\"Editor\"\n\"Mex1\"=\"C:\\\\e.exe\"\n\"Mid1\"=\"\"\n\"Mag1\"=\"-n\"\n";
  {
    // The programmer is at index 0 with another tool behind it. Since scans stop at the first gap,
    // the later entry has to move down, or it would drop out of the list.
    Bench b("gapclose", entries);
    b.setup.uninstall();
    EXPECT_EQ(b.reg("Mtx0"), "Editor");
    EXPECT_EQ(b.reg("Mex0"), "C:\\e.exe");
    EXPECT_EQ(b.reg("Mag0"), "-n");
    EXPECT_EQ(b.reg("Mtx1"), "<missing>");
    EXPECT_EQ(b.reg("Mag1"), "<missing>");
  }
  {
    Bench b("lastentry", entries);
    b.setup.install();  // the programmer's entry is index 0; move it to the end
    auto key = b.toolM();
    // Index 0 keeps the title "zentrio Tolvar" but now starts another program. Uninstall must
    // leave it alone: a command that is present decides, and the title does not.
    key->setString("Mex0", "C:\\other.exe");
    key->setString("Mex2", "C:\\x\\Tolvar_Programmer");
    key->setDword("Mfg2", 0x100);
    // The titles at index 2 are empty, so this entry can be recognised only by the program name in
    // its command. As the last one it is deleted and nothing moves.
    for (const char* n : {"Mtx2", "Mid2", "Mag2"}) key->setString(n, "");
    b.setup.uninstall();
    EXPECT_EQ(b.reg("Mex0"), "C:\\other.exe");
    EXPECT_EQ(b.reg("Mex1"), "C:\\e.exe");
    for (const char* n : {"Mfg2", "Mtx2", "Mex2", "Mid2", "Mag2"}) EXPECT_EQ(b.reg(n), "<missing>") << n;
  }
}

TEST(SetupIde, AnotherMdkFolderIsEditedAndTheFirstLeftAlone) {
  Bench first("mdk-a");
  Bench second("mdk-b");
  const std::string untouched = readText(first.mdk.toolsIni());
  // This setup was built with the first bench. Both the path and the view's folder are switched,
  // and the registry that gets edited must follow the new folder to the second prefix.
  IdeIntegration& setup = first.setup;
  setup.toolsIniPath = second.mdk.chosenToolsIni();
  first.view.folder = second.mdk.mdk.string();
  setup.install();
  EXPECT_EQ(readText(first.mdk.toolsIni()), untouched);
  EXPECT_EQ(second.ini().value("ARMADS", "TDRV10"), kEntry);
  EXPECT_TRUE(fs::exists(second.mdk.driverFolder() / "Tolvar_Programmer"));
  EXPECT_EQ(second.reg("Mtx0"), "zentrio Tolvar");
  EXPECT_EQ(first.reg("Mtx0"), "<missing>");
}

TEST(SetupIde, RefreshInstallStateWithoutToolsIniDisablesAndClears) {
  Bench b("missing");
  b.setup.refreshInstallState();
  EXPECT_TRUE(b.view.installEnabled);
  EXPECT_FALSE(b.view.uninstallEnabled);
  EXPECT_EQ(b.view.installText, "&Install");

  // The root folder above the prefix holds no TOOLS.INI, so refreshing clears the choice and
  // disables both buttons.
  b.setup.toolsIniPath = (b.mdk.root / "Tools.ini").string();
  b.setup.refreshInstallState();
  EXPECT_FALSE(b.view.installEnabled || b.view.uninstallEnabled);
  EXPECT_EQ(b.view.folder, "");
  EXPECT_EQ(b.setup.toolsIniPath, "");
  ASSERT_EQ(b.ui.boxes.size(), 1u);
  EXPECT_EQ(b.ui.boxes[0].box.text,
            "Error code = 0x0002\nThe file cannot be found.\nCan't find \"Tools.ini\" in this path !");
  // With the path cleared, each of the two calls reports the missing file once more: one box from
  // the refresh and two from here make three.
  b.setup.uninstall();
  b.setup.install();
  EXPECT_EQ(b.ui.boxes.size(), 3u);
}

TEST(SetupIde, StatusNamesKeysFilesAndToolsIndex) {
  Bench b("status");
  auto st = b.setup.status();
  // The sections come in the order [ARMADS], [ARM], and a Tools-menu index of -1 means that there
  // is no entry.
  ASSERT_EQ(st.sections.size(), 2u);
  EXPECT_FALSE(st.sections[0].registered);
  EXPECT_EQ(st.toolsMenuIndex, -1);
  b.setup.install();
  st = b.setup.status();
  EXPECT_TRUE(st.sections[0].registered);
  EXPECT_EQ(st.sections[0].key, "TDRV10");
  EXPECT_EQ(st.sections[1].key, "TDRV4");
  EXPECT_EQ(st.sections[0].driverFolder, "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\");
  for (const auto& [name, present] : st.sections[0].files) EXPECT_TRUE(present) << name;
  EXPECT_EQ(st.toolsMenuIndex, 0);
}

// The search goes on behind the inserted text, so a replacement that contains the pattern, such as
// "\n" to "\r\n", ends. The pattern must not be empty, since an empty one would match for ever.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

TEST(SetupIde, InstallReinstallUninstallKeepLineBreaksAndRestoreBothFilesByteForByte) {
  const std::string crlf = readText(fs::path(TOLVAR_FIXTURES) / "setup" / "TOOLS.INI");
  // Ending right after the [ARM] anchor line puts the new line last.
  const std::string armLast = crlf.substr(0, crlf.find("\r\nRTOS0"));
  // Cutting the last byte of the head below gives a registry file that ends inside the Tools-menu
  // key, with no final line break.
  const std::string regHead = std::string(kUserRegHead), regTail = kUserRegTail;
  // TOOLS.INI and user.reg get opposite line breaks in each of the first four rows, so a style
  // carried over from one file to the other would be noticed.
  struct Case {
    const char* name;
    std::string ini, reg;
  } cases[] = {
      {"crlf", crlf, regHead + regTail},
      {"lf", replaceAll(crlf, "\r\n", "\n"), replaceAll(regHead + regTail, "\n", "\r\n")},
      {"no final break", armLast, regHead.substr(0, regHead.size() - 1)},
      {"lf, no final break", replaceAll(armLast, "\r\n", "\n"), replaceAll(regHead.substr(0, regHead.size() - 1), "\n", "\r\n")},
      {"byte-order mark", "\xEF\xBB\xBF" + crlf.substr(crlf.find("[ARMADS]")), regHead + regTail},
  };
  for (const auto& c : cases) {
    Bench b("bytes");
    writeText(b.mdk.toolsIni(), c.ini);
    writeText(b.mdk.prefix / "user.reg", c.reg);
    EXPECT_TRUE(b.setup.install().ok()) << c.name;
    EXPECT_EQ(b.ini().value("ARMADS", "TDRV10"), kEntry) << c.name;
    EXPECT_EQ(b.ini().value("ARM", "TDRV4"), kEntry) << c.name;
    EXPECT_EQ(b.reg("Mtx0"), "zentrio Tolvar") << c.name;
    const std::string ini = readText(b.mdk.toolsIni()), reg = readText(b.mdk.prefix / "user.reg");
    const bool lfIni = c.ini.find('\r') == std::string::npos;
    // An LF file must not gain a carriage return. A CR LF file must not hold two bare line feeds
    // in a row, and the loop below then checks each break by itself.
    EXPECT_EQ(ini.find(lfIni ? "\r" : "\n\n"), std::string::npos) << c.name;
    for (size_t at = ini.find('\n'); !lfIni && at != std::string::npos; at = ini.find('\n', at + 1))
      ASSERT_EQ(ini[at - 1], '\r') << c.name << " at " << at;
    // A file without a final break must end without one even when the new line has become its
    // last, and one that had it must keep it.
    EXPECT_EQ(ini.back() == '\n', c.ini.back() == '\n') << c.name;
    EXPECT_EQ(reg.back() == '\n', c.reg.back() == '\n') << c.name;
    EXPECT_NE(ini.back(), '\r') << c.name;
    // The first three bytes hold the byte-order mark in the last row; they must stay in front of
    // everything.
    EXPECT_EQ(ini.substr(0, 3), c.ini.substr(0, 3)) << c.name;

    EXPECT_TRUE(b.setup.install().ok()) << c.name;
    // A repeated install may rewrite the files but must not change a byte in them.
    EXPECT_EQ(readText(b.mdk.toolsIni()), ini) << c.name;
    EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), reg) << c.name;
    EXPECT_TRUE(b.setup.uninstall().ok()) << c.name;
    EXPECT_EQ(readText(b.mdk.toolsIni()), c.ini) << c.name;
    EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), c.reg) << c.name;
  }
}

// Only the step texts, for use in failure messages; the order of the report is kept.
std::vector<std::string> failedSteps(const SetupReport& r) {
  std::vector<std::string> steps;
  for (const auto& f : r.failures) steps.push_back(f.step);
  return steps;
}

// Searches for a part of the text, because the steps also carry paths that differ from one test
// folder to the next.
bool mentions(const SetupReport& r, const std::string& text) {
  for (const auto& f : r.failures)
    if (f.step.find(text) != std::string::npos) return true;
  return false;
}

TEST(SetupIde, EveryStepThatWasNotDoneIsReported) {
  // Each row breaks one thing in a fresh bench before the install and lists a piece of every step
  // that must then be reported.
  struct Case {
    const char* name;
    std::function<void(MdkPrefix&)> spoil;
    std::vector<std::string> said;
  } cases[] = {
      {"driver folder cannot be created",
       [](MdkPrefix& m) { writeText(m.mdk / "ARM" / "zentrio", "a file where the folder goes"); },
       {"copying the driver files: cannot create", "adding the Tools-menu entry: skipped"}},
      {"no Wine prefix", [](MdkPrefix& m) { fs::remove_all(m.prefix / "dosdevices"); },
       {"changing nothing: no Wine prefix holds"}},
      {"a shipped file missing", [](MdkPrefix& m) { fs::remove(m.own / "libHexEdit.so"); },
       {"copying libHexEdit.so: cannot read", "adding the Tools-menu entry: skipped"}},
      {"old IDE", [](MdkPrefix& m) { writeBytes(m.mdk / "UV4" / "UV4.exe", buildPe(Version{{4, 74, 0, 22}})); },
       {"adding the Tools-menu entry: UV4.exe is version 4, below 5"}},
      {"no section", [](MdkPrefix& m) { writeText(m.toolsIni(), "[UV2]\r\nARM=1\r\n"); },
       {"TOOLS.INI has neither an [ARMADS] nor an [ARM] section", "skipped, the driver is not registered"}},
  };
  for (const auto& c : cases) {
    Bench b("report");
    c.spoil(b.mdk);
    SetupReport r = b.setup.install();
    // The counts must agree too, so a step reported without cause fails the test as much as one
    // passed over in silence.
    ASSERT_EQ(r.failures.size(), c.said.size()) << c.name << ": " << ::testing::PrintToString(failedSteps(r));
    for (const auto& text : c.said) EXPECT_TRUE(mentions(r, text)) << c.name << ": " << text << " in " << ::testing::PrintToString(failedSteps(r));
    // In none of these cases may a menu entry stand at index 0: the entry is held back when the
    // programmer could not be put in place.
    EXPECT_NE(b.setup.status().toolsMenuIndex, 0) << c.name;
  }
}

TEST(SetupIde, AFailedToolsIniWriteLeavesEverythingElseUndone) {
  Bench b("inifail");
  const std::string ini = readText(b.mdk.toolsIni()), reg = readText(b.mdk.prefix / "user.reg");
  // Only the write of TOOLS.INI fails, as if the disk were full; the other steps would succeed if
  // the setup tried them.
  setFileFaultHook([](FileStep step, const fs::path& p) {
    return step == FileStep::Write && p.filename() == "TOOLS.INI" ? ENOSPC : 0;
  });
  SetupReport r = b.setup.install();
  EXPECT_TRUE(mentions(r, "writing")) << ::testing::PrintToString(failedSteps(r));
  // Each of the two sections tries its own write and reports it, so the second box is the one for
  // [ARM]. ENOSPC arrives there as error 112, shown as 0x0070.
  ASSERT_EQ(b.ui.boxes.size(), 2u);
  EXPECT_EQ(b.ui.boxes[1].box.text,
            "Error code = 0x0070\n" + errorMessage(112) + "\nCan't add driver to ARM section in \"Tools.ini\"");
  EXPECT_EQ(readText(b.mdk.toolsIni()), ini);
  EXPECT_EQ(readText(b.mdk.prefix / "user.reg"), reg);
  // Files and registry come after the registration, so when that fails in both sections no folder
  // may have been made.
  EXPECT_FALSE(fs::exists(b.mdk.driverFolder()));
  EXPECT_EQ(b.view.installText, "&Install");
}

// A TOOLS.INI just under the size the setup reads is never written over it:
// the install that would pass the limit is refused and the file stays as it
// was, so the next run can still read it.
TEST(SetupIde, AnEditThatWouldPassTheReadLimitIsRefused) {
  Bench b("toolarge");
  std::string ini = readText(b.mdk.toolsIni());
  // Each filler line has 82 bytes, so the loop leaves between 8 and 89 bytes of room below the
  // limit. Registering in both sections would take 168: 85 for [ARMADS] and 83 for [ARM], each
  // counting the new line and the key added to the list.
  const std::string filler = "; " + std::string(78, 'x') + "\r\n";
  std::string padding;
  while (ini.size() + padding.size() + filler.size() <= IniFile::kMaxBytes - 8) padding += filler;
  ini += padding;
  writeText(b.mdk.toolsIni(), ini);
  SetupReport r = b.setup.install();
  EXPECT_TRUE(mentions(r, "writing")) << ::testing::PrintToString(failedSteps(r));
  // The limit has to be checked before the file is replaced, not noticed at the next read.
  EXPECT_EQ(readText(b.mdk.toolsIni()), ini);
  EXPECT_FALSE(fs::exists(b.mdk.driverFolder()));
  EXPECT_EQ(b.ui.boxes.back().box.text,
            "Error code = 0x00DF\n" + errorMessage(kErrorFileTooLarge) + "\nCan't add driver to ARM section in \"Tools.ini\"");
}

// Run as root on a user's prefix, every folder and file the setup makes, and
// the files it rewrites, belong to the owner of the folder they lie in, so
// that the user's own uninstall can take them away again.
TEST(SetupIde, RunAsRootOnAUsersPrefixWhatTheSetupMakesBelongsToTheUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving files to another user needs root";
  Bench b("owners");
  const uid_t user = 4242;
  const gid_t group = 4243;
  // lchown changes a symbolic link itself. The prefix contains links under dosdevices, and chown
  // would follow them to whatever they point at.
  auto giveAway = [&](const fs::path& p) { ASSERT_EQ(::lchown(p.c_str(), user, group), 0) << p; };
  // The iterator below yields only what lies inside the prefix, so the top folder is handed over
  // by itself.
  giveAway(b.mdk.prefix);
  for (auto it = fs::recursive_directory_iterator(b.mdk.prefix); it != fs::recursive_directory_iterator(); ++it)
    giveAway(it->path());
  ASSERT_TRUE(b.setup.install().ok());
  ASSERT_TRUE(fs::exists(b.mdk.driverFolder() / shippedFiles().front()));
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(b.mdk.prefix); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st {};
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, user) << it->path();
    EXPECT_EQ(st.st_gid, group) << it->path();
    ++entries;
  }
  // Makes sure that the loop above really visited the prefix and did not pass on an empty walk.
  EXPECT_GT(entries, shippedFiles().size());
}

// A driver folder, or the folder above it, that is a symbolic link (to an
// installed copy of the tool set, say) is never followed: uninstall removes
// nothing there and install writes nothing there, and both say why.
TEST(SetupIde, ADriverFolderThatIsALinkIsNeverFollowed) {
  for (const bool parent : {false, true}) {
    SCOPED_TRACE(parent);
    Bench b(parent ? "linkparent" : "linkdriver");
    const fs::path elsewhere = b.mdk.root / "elsewhere";
    // The target serves both rounds. When the driver folder is the link, the files directly in it
    // are at risk; when its parent is the link, those in M0Plus_Brisa are. So both places get
    // files with the shipped names.
    fs::create_directories(elsewhere / "M0Plus_Brisa");
    for (const char* name : {"Tolvar_Programmer", "libHexEdit.so", "libM0Plus_Brisa.so"}) {
      writeText(elsewhere / name, "theirs");
      writeText(elsewhere / "M0Plus_Brisa" / name, "theirs");
    }
    const fs::path link = parent ? b.mdk.driverFolder().parent_path() : b.mdk.driverFolder();
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(elsewhere, link);
    // Nothing is registered yet, but uninstall looks at the driver folder all the same and has to
    // stop at the link.
    SetupReport r = b.setup.uninstall();
    EXPECT_TRUE(mentions(r, "is a symbolic link")) << ::testing::PrintToString(failedSteps(r));
    // [ARMADS] and [ARM] share the folder: the step is told once.
    EXPECT_EQ(r.failures.size(), 1u) << ::testing::PrintToString(failedSteps(r));
    r = b.setup.install();
    EXPECT_TRUE(mentions(r, "is a symbolic link")) << ::testing::PrintToString(failedSteps(r));
    for (const char* name : {"Tolvar_Programmer", "libHexEdit.so", "libM0Plus_Brisa.so"}) {
      EXPECT_EQ(readText(elsewhere / name), "theirs") << name;
      EXPECT_EQ(readText(elsewhere / "M0Plus_Brisa" / name), "theirs") << name;
    }
    size_t entries = 0;
    for (auto it = fs::recursive_directory_iterator(elsewhere); it != fs::recursive_directory_iterator(); ++it) ++entries;
    // Three files at the top, the M0Plus_Brisa folder and three files inside it make seven.
    EXPECT_EQ(entries, 7u);  // nothing added there either
  }
}

TEST(SetupIde, AToolsIniFolderThatTakesNoNewFileIsEditedInPlace) {
  Bench b("inplace");
  setenv("XDG_STATE_HOME", (b.mdk.root / "state").c_str(), 1);  // where the in-place write keeps its journal
  // Refusing to create the new file rules out the usual way of replacing TOOLS.INI by a rename,
  // which leaves writing into the existing file.
  setFileFaultHook([](FileStep step, const fs::path& p) {
    return step == FileStep::Create && p.filename() == "TOOLS.INI" ? EACCES : 0;
  });
  EXPECT_TRUE(b.setup.install().ok());
  EXPECT_EQ(b.ini().value("ARMADS", "TDRV10"), kEntry);
  EXPECT_EQ(b.reg("Mtx0"), "zentrio Tolvar");
  EXPECT_TRUE(fs::exists(b.mdk.driverFolder() / "Tolvar_Programmer"));
  EXPECT_TRUE(fs::is_empty(b.mdk.root / "state" / "tolvar"));  // each journal went with its write
  unsetenv("XDG_STATE_HOME");
}

// Runs Install or Uninstall and stops it at disk step k: with ENOSPC there,
// or killed there (a child process ends at that step).
void interrupted(Bench& b, bool install, size_t k, bool kill, const std::string& at) {
  // Counts the disk steps from 0. The hook fails or ends the run when the count reaches k, and
  // otherwise returns 0, which lets the step go ahead.
  size_t n = 0;
  auto run = [&] { return install ? b.setup.install() : b.setup.uninstall(); };
  if (kill) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The child ends with _exit, which runs no destructors: the copied Bench must not delete the
      // test folder that the parent goes on to use. Status 0 means that step k was reached; a run
      // that finishes first ends with 1 and fails the check in the parent.
      setFileFaultHook([&](FileStep, const fs::path&) {
        if (n++ == k) _exit(0);
        return 0;
      });
      run();
      _exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << at;
  } else {
    // Only step k fails and the later ones succeed, so this also covers what the setup does after
    // an error, which a killed process cannot show.
    setFileFaultHook([&](FileStep, const fs::path&) { return n++ == k ? ENOSPC : 0; });
    EXPECT_FALSE(run().ok()) << at;
    setFileFaultHook(nullptr);
  }
}

TEST(SetupIde, AnInstallOrUninstallStoppedAtAnyWriteIsRepairedByTheNextRun) {
  std::vector<std::pair<FileStep, std::string>> installSteps, uninstallSteps;
  std::map<std::string, std::string> original, installed;
  {
    // A reference run without faults records the steps to be interrupted and the two states,
    // installed and original, that each repaired run has to reach.
    Bench ref("fault-ref");
    original = snapshot(ref.mdk.root);
    auto record = [](std::vector<std::pair<FileStep, std::string>>* into) {
      // Returning 0 keeps the recording hook from disturbing the run. The file name is kept for
      // the messages and for the checks on the order.
      setFileFaultHook([into](FileStep step, const fs::path& p) {
        into->emplace_back(step, p.filename().string());
        return 0;
      });
    };
    record(&installSteps);
    ASSERT_TRUE(ref.setup.install().ok());
    installed = snapshot(ref.mdk.root);
    record(&uninstallSteps);
    ASSERT_TRUE(ref.setup.uninstall().ok());
    setFileFaultHook(nullptr);
    ASSERT_EQ(snapshot(ref.mdk.root), original);
  }
  // TOOLS.INI, three copies and user.reg, each made, written and renamed;
  // back: TOOLS.INI and user.reg, then three removals.
  ASSERT_EQ(installSteps.size(), 15u);
  // The order matters for repair: TOOLS.INI is edited first and the Tools-menu entry last, so an
  // entry does not appear before the program it starts has been copied.
  EXPECT_EQ(installSteps.front().second, "TOOLS.INI");
  EXPECT_EQ(installSteps.back().second, "user.reg");
  // Two files rewritten in three steps each, plus three removals. If the setup gains or loses a
  // disk step, these counts have to change with it.
  ASSERT_EQ(uninstallSteps.size(), 9u);
  EXPECT_EQ(uninstallSteps.front().second, "TOOLS.INI");
  EXPECT_EQ(uninstallSteps.back().first, FileStep::Remove);
  for (bool install : {true, false}) {
    const auto& steps = install ? installSteps : uninstallSteps;
    for (size_t k = 0; k < steps.size(); ++k) {
      // With 24 steps, two ways to stop and two ways to go on, the loops make 96 runs, each in a
      // fresh bench because the one before leaves a half-done state.
      for (bool kill : {false, true}) {
        // Whatever is stopped, both a following install and a following
        // uninstall end in their clean state.
        for (bool thenInstall : {true, false}) {
          const std::string at = std::string(install ? "install" : "uninstall") + (kill ? " killed at step " : " ENOSPC at step ") +
                                 std::to_string(k) + " (" + steps[k].second + "), then " +
                                 (thenInstall ? "install" : "uninstall");
          Bench b("fault");
          // An uninstall can only be interrupted from the installed state, so that is set up
          // first, with no hook in place.
          if (!install) { ASSERT_TRUE(b.setup.install().ok()); }
          interrupted(b, install, k, kill, at);
          // (An uninstall that fails to remove a file still takes it away with
          // the [ARM] section, which shares the folder.)
          if (install || kill) { EXPECT_NE(snapshot(b.mdk.root), install ? installed : original) << at; }
          if (thenInstall) {
            EXPECT_TRUE(b.setup.install().ok()) << at;
            EXPECT_EQ(snapshot(b.mdk.root), installed) << at;
          }
          // Runs after the repairing install too, so both ways have to end in the original state,
          // with nothing left over from the interrupted run.
          EXPECT_TRUE(b.setup.uninstall().ok()) << at;
          EXPECT_EQ(snapshot(b.mdk.root), original) << at;
        }
      }
    }
  }
}

}  // namespace
}  // namespace tolvar::setup

namespace tolvar::setup {
namespace {

// Moves the bench's IDE folder to another place and points the setup there.
void chooseFolder(Bench& b, const fs::path& folder) {
  b.mdk.mdk = folder;
  b.setup.toolsIniPath = (folder / "Tools.ini").string();
  b.view.folder = folder.string();
}

// Everything the setup may change, to compare before and after.
std::string snapshot(const Bench& b, const fs::path& toolsIni) {
  std::string all = readText(toolsIni) + "\n--\n" + readText(b.mdk.prefix / "user.reg") + "\n--\n";
  for (const auto& e : fs::recursive_directory_iterator(b.mdk.root)) all += e.path().string() + "\n";
  return all;
}

// TOOLS.INI without a byte-order mark is in the ANSI code page (1252 unless
// TOLVAR_ANSI_CODEPAGE names another), with one as UTF-8: an IDE below a
// folder whose name is not ASCII gets its files in that folder, the Tools
// menu names it, and every line the setup does not edit keeps its bytes
// (also bytes the code page has no character for).
TEST(SetupIde, AToolsIniIsReadAndWrittenInItsOwnEncoding) {
  // The folder name appears in two encodings: U+00B5 is C2 B5 on disk and the single byte B5 in
  // code page 1252, and U+0416 is D0 96 on disk and C6 in 1251. With a byte-order mark both are
  // the same.
  struct Case {
    const char* name;
    const char* codePage;  // TOLVAR_ANSI_CODEPAGE, or null
    std::string folder;    // as the file system names it (UTF-8)
    std::string inFile;    // as TOOLS.INI holds it
    bool bom;
  } cases[] = {
      {"cp1252", nullptr, "Keil_\xC2\xB5", "Keil_\xB5", false},
      {"UTF-8 with BOM", nullptr, "Keil_\xC2\xB5", "Keil_\xC2\xB5", true},
      {"cp1251 named", "CP1251", "Keil_\xD0\x96", "Keil_\xC6", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.codePage) setenv("TOLVAR_ANSI_CODEPAGE", c.codePage, 1);
    Bench b(std::string("encoding-") + (c.codePage ? c.codePage : c.bom ? "bom" : "ansi"));
    const fs::path folder = b.mdk.prefix / "drive_c" / c.folder;
    // The folder has to carry its new name before chooseFolder points the setup at it.
    fs::rename(b.mdk.mdk, folder);
    chooseFolder(b, folder);
    std::string ini = readText(folder / "TOOLS.INI");
    // Each pass replaces the seven characters of Keil_v5, and the loop ends because no replacement
    // contains that text again.
    for (size_t at; (at = ini.find("Keil_v5")) != std::string::npos;) ini.replace(at, 7, c.inFile);
    // Bytes no code page gives back, in a section the setup edits and one it
    // does not.
    ini.replace(ini.find("; local drivers"), 1, "; \x81\x8D");
    // A replaced length of 0 makes this an insertion in front of the EMAIL line.
    ini.replace(ini.find("EMAIL="), 0, "NOTE=\x90\x9D\r\n");
    if (c.bom) ini = "\xEF\xBB\xBF" + ini;
    writeText(folder / "TOOLS.INI", ini);

    ASSERT_TRUE(b.setup.install().ok());
    const std::string installed = readText(folder / "TOOLS.INI");
    EXPECT_NE(installed.find("; \x81\x8D local drivers"), std::string::npos);
    EXPECT_NE(installed.find("NOTE=\x90\x9D\r\n"), std::string::npos);
    // The PATH line must still hold the file's own bytes; writing it back as UTF-8 would break it
    // for the IDE.
    EXPECT_NE(installed.find("PATH=\"C:\\" + c.inFile + "\\ARM\\\""), std::string::npos);
    EXPECT_EQ(installed.substr(0, 3) == "\xEF\xBB\xBF", c.bom);
    // The files lie in the IDE's folder, and no other folder was made.
    for (const auto& f : shippedFiles()) EXPECT_TRUE(fs::exists(folder / "ARM" / "zentrio" / "M0Plus_Brisa" / f)) << f;
    // A name decoded wrongly would not be found on disk and would be created as a second folder
    // beside the real one.
    size_t folders = 0;
    for (const auto& e : fs::directory_iterator(b.mdk.prefix / "drive_c")) folders += e.is_directory();
    EXPECT_EQ(folders, 1u);
    // Built from the UTF-8 name and not from the file's bytes, since the registry and the status
    // report give text in UTF-8.
    const std::string programmer = "C:\\" + c.folder + "\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer";
    EXPECT_EQ(b.reg("Mex0"), programmer);
    InstallStatus st = b.setup.status();
    EXPECT_TRUE(st.sections[0].registered);
    EXPECT_EQ(st.sections[0].driverFolder, "C:\\" + c.folder + "\\ARM\\zentrio\\M0Plus_Brisa\\");
    for (const auto& [name, present] : st.sections[0].files) EXPECT_TRUE(present) << name;
    EXPECT_EQ(st.toolsMenuCommand, programmer);
    EXPECT_TRUE(st.toolsMenuCommandPresent);

    ASSERT_TRUE(b.setup.uninstall().ok());
    EXPECT_EQ(readText(folder / "TOOLS.INI"), ini);
    EXPECT_FALSE(fs::exists(folder / "ARM" / "zentrio" / "M0Plus_Brisa"));
    if (c.codePage) unsetenv("TOLVAR_ANSI_CODEPAGE");
  }
}

// The IDE's folder given through a symbolic link from outside the prefix is
// resolved to the folder in the prefix. Given as the real folder behind a
// second drive letter, nothing is changed and the setup says why; so does
// install when TOOLS.INI names a drive the prefix does not have.
TEST(SetupIde, AFolderOutsideThePrefixIsResolvedOrRefusedBeforeAnyEdit) {
  {
    Bench b("linked");
    const fs::path link = b.mdk.root / "mdk-link";
    fs::create_directory_symlink(b.mdk.mdk, link);
    // Taken before chooseFolder, so the last check reads the file by its path inside the prefix
    // and not through the link.
    const fs::path ini = b.mdk.toolsIni();
    chooseFolder(b, link);
    SetupReport r = b.setup.install();
    EXPECT_TRUE(r.ok()) << ::testing::PrintToString(failedSteps(r));
    // The command names C:\Keil_v5 although the folder was given as mdk-link, a name the IDE could
    // not reach through a drive.
    EXPECT_EQ(b.reg("Mex0"), "C:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
    EXPECT_TRUE(fs::exists(b.mdk.prefix / "drive_c" / "Keil_v5" / "ARM" / "zentrio" / "M0Plus_Brisa" / "Tolvar_Programmer"));
    EXPECT_TRUE(b.setup.uninstall().ok());
    EXPECT_EQ(b.reg("Mex0"), "<missing>");
    EXPECT_EQ(readText(ini), readText(fs::path(TOLVAR_FIXTURES) / "setup" / "TOOLS.INI"));
  }
  // The three rows differ in how the folder is given and which drive TOOLS.INI names. The files
  // themselves lie outside the prefix in all of them and are reached through its d: link.
  struct Case {
    const char* name;
    const char* drive;       // the drive TOOLS.INI names in place of C:
    bool throughDrive;       // the folder given through the prefix's drive link
    const char* said;        // empty: installs
  } cases[] = {
      {"real folder behind D:", "D:", false, "changing nothing: no Wine prefix holds"},
      {"the same through dosdevices/d:", "D:", true, ""},
      {"a drive the prefix lacks", "E:", true, "changing nothing: the driver folder E:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\ of TOOLS.INI maps to no folder here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b("second-drive");
    const fs::path drive = b.mdk.root / "data";
    fs::create_directories(drive);
    fs::rename(b.mdk.mdk, drive / "Keil_v5");
    fs::create_directory_symlink(drive, b.mdk.prefix / "dosdevices" / "d:");
    chooseFolder(b, c.throughDrive ? b.mdk.prefix / "dosdevices" / "d:" / "Keil_v5" : drive / "Keil_v5");
    const fs::path ini = drive / "Keil_v5" / "TOOLS.INI";
    std::string text = readText(ini);
    // Replaces only the two characters of the drive, and the search ends because the result no
    // longer starts with C:.
    for (size_t at; (at = text.find("C:\\Keil_v5")) != std::string::npos;) text.replace(at, 2, c.drive);
    writeText(ini, text);
    const std::string before = snapshot(b, ini);
    SetupReport r = b.setup.install();
    if (*c.said) {
      // A single failure means that the refusal came before the separate steps; the snapshot then
      // confirms that neither file was touched.
      ASSERT_EQ(r.failures.size(), 1u) << ::testing::PrintToString(failedSteps(r));
      EXPECT_TRUE(mentions(r, c.said)) << r.failures[0].step;
      EXPECT_EQ(snapshot(b, ini), before);
      // Without a prefix uninstall changes nothing either; with one it has
      // nothing of ours to take out of a folder that lies nowhere here.
      r = b.setup.uninstall();
      // For the missing drive E: a prefix was found, so uninstall has nothing to complain about
      // and succeeds; without a prefix it refuses with the same words as install.
      EXPECT_EQ(mentions(r, c.said), !c.throughDrive) << ::testing::PrintToString(failedSteps(r));
      EXPECT_EQ(r.ok(), c.throughDrive) << ::testing::PrintToString(failedSteps(r));
      EXPECT_EQ(snapshot(b, ini), before);
    } else {
      EXPECT_TRUE(r.ok()) << ::testing::PrintToString(failedSteps(r));
      EXPECT_TRUE(fs::exists(drive / "Keil_v5" / "ARM" / "zentrio" / "M0Plus_Brisa" / "Tolvar_Programmer"));
      // The entry uses the drive letter that TOOLS.INI names, so the IDE starts the copy that lies
      // behind D:.
      EXPECT_EQ(b.reg("Mex0"), "D:\\Keil_v5\\ARM\\zentrio\\M0Plus_Brisa\\Tolvar_Programmer");
    }
  }
}

}  // namespace
}  // namespace tolvar::setup
