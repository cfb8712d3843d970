// M0Plus_Brisa.dll as a Windows caller sees it: exactly the names of its C
// interface exported, its VERSIONINFO, the firmware image as resource
// "FW" 5002, and its records at their offsets, before and (with a simulator
// named in BRISA_SIM_SOCKET, as windows/e2e.sh runs it) after a connection.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/m0plus_brisa.h"
#include "platform/environment.h"
#include "platform/module.h"
#include "platform/paths.h"
#include "programmer/shell/startup.h"
#include "setup/product_version.h"

namespace tolvar {
namespace {

const std::filesystem::path kLibrary = pathFromUtf8(std::string(TOLVAR_BIN_DIR) + "/M0Plus_Brisa.dll");

// The names in the export directory of a loaded image.
std::vector<std::string> exportedNames(HMODULE module) {
  auto* base = reinterpret_cast<const BYTE*>(module);
  auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<std::string> names;
  if (dir.Size == 0) return names;
  auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DriverDll, ExportsExactlyItsCInterface) {
  HMODULE module = ::LoadLibraryW(kLibrary.c_str());
  ASSERT_NE(module, nullptr) << ::GetLastError();
  EXPECT_EQ(exportedNames(module),
            (std::vector<std::string>{"ConnectHIDDevice", "DisconnectHIDDevice", "HidDevice", "ICE_Check_Firmware",
                                      "ICE_Read_Data", "ICE_Send_Command", "ICE_Write", "Ice"}));
}

// The project's version, a.b.c.d.
Version projectVersion() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  EXPECT_EQ(std::sscanf(TOLVAR_VERSION, "%u.%u.%u.%u", &a, &b, &c, &d), 4);
  return Version{{uint16_t(a), uint16_t(b), uint16_t(c), uint16_t(d)}};
}

TEST(DriverDll, VersionInfoAndFirmwareResourceAreThoseItWasBuiltWith) {
  // File and product version are the project's, read back through
  // GetFileVersionInfoW as the programmer and the setup read them.
  Version version;
  ASSERT_EQ(readFileVersion(kLibrary, &version), 0u);
  EXPECT_EQ(version, projectVersion());
  Version product;
  ASSERT_EQ(setup::readProductVersion(kLibrary, false, &product), 0u);
  EXPECT_EQ(product, projectVersion());
  // The programmer's start-up takes it: its version is at least 1.3.
  EXPECT_GE(version.mostSignificant(), programmer::kDriverMinimumVersion);
  const programmer::DriverLibrary found = programmer::loadDriverLibrary(kLibrary.parent_path(), kLibrary.parent_path());
  EXPECT_EQ(found.failure, programmer::DriverLibrary::Failure::None) << found.error;
  EXPECT_TRUE(found.module);

  uint32_t error = 0;
  auto module = Module::load(kLibrary, &error);
  ASSERT_TRUE(module) << error;
  EXPECT_EQ(module->fileVersion(), version);
  auto image = module->resource("FW", 5002);
  ASSERT_TRUE(image);
  std::ifstream in(pathFromUtf8(std::string(TOLVAR_SOURCE_DIR) + "/driver/resources/firmware.bin"), std::ios::binary);
  const std::vector<uint8_t> source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(source.empty());
  EXPECT_TRUE(std::equal(image->begin(), image->end(), source.begin(), source.end()));
  EXPECT_FALSE(module->resource("FW", 5003));
  EXPECT_FALSE(module->resource("VERSION", 1));  // the version is the VERSIONINFO only
}

TEST(DriverDll, RecordsAtTheirOffsetsAndAConnection) {
  uint32_t error = 0;
  auto module = Module::load(kLibrary, &error);
  ASSERT_TRUE(module) << error;
  auto connect = module->function<int (*)(int, int, int)>("ConnectHIDDevice");
  auto disconnect = module->function<int (*)()>("DisconnectHIDDevice");
  auto* hid = static_cast<uint8_t*>(module->symbol("HidDevice"));
  auto* ice = static_cast<uint8_t*>(module->symbol("Ice"));
  ASSERT_TRUE(connect && disconnect && hid && ice);
  auto handle = [hid] {
    uint32_t h;
    std::memcpy(&h, hid + 0x08, 4);
    return h;
  };
  EXPECT_EQ(handle(), 0u);
  EXPECT_EQ(brisaOpenDevice(hid), nullptr);
  if (environmentVariable("BRISA_SIM_SOCKET").empty()) GTEST_SKIP() << "no simulator named in BRISA_SIM_SOCKET";

  ASSERT_EQ(connect(0, 0, 1), 0);
  EXPECT_NE(handle(), 0u);
  EXPECT_EQ(hid[0x0C], 129);
  EXPECT_EQ(hid[0x0D], 65);
  EXPECT_EQ(hid[0x0E], 65);
  EXPECT_NE(brisaOpenDevice(hid), nullptr);
  EXPECT_EQ(disconnect(), 0);
  EXPECT_EQ(handle(), 0u);
  EXPECT_EQ(brisaOpenDevice(hid), nullptr);
}

}  // namespace
}  // namespace tolvar
