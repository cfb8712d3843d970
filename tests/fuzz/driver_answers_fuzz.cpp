// The driver library's handling of what the adapter answers: the library as
// the programs load it, talking to an adapter whose every answer (device
// list, open and report results, feature reports, pushes, a dropped
// connection) comes from the input. Whatever it hears, it fails cleanly and
// writes only into the buffers it was given.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/m0plus_brisa.h"
#include "platform/hid_backend.h"
#include "platform/hid_sim_wire.h"
#include "platform/module.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

namespace wire = tolvar::simwire;

// The answers of the current input, shared by the connections' threads.
std::mutex g_mutex;
std::string g_script;
size_t g_at = 0;

uint8_t next() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_at < g_script.size() ? uint8_t(g_script[g_at++]) : 0xFF;
}
std::vector<uint8_t> nextBytes(size_t max) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t n = g_at < g_script.size() ? uint8_t(g_script[g_at++]) % (max + 1) : 0;
  n = std::min(n, g_script.size() - g_at);
  std::vector<uint8_t> b(g_script.begin() + long(g_at), g_script.begin() + long(g_at + n));
  g_at += n;
  return b;
}
uint32_t nextResult() {
  const uint8_t b = next();
  return b < 0xC0 ? 0 : uint32_t(b) << (b & 8);  // mostly success, else an error code
}

// One client connection: every request gets an answer from the script.
void serve(int fd) {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  while (wire::receiveFrame(fd, &type, &payload)) {
    const uint8_t how = next();
    if (how == 0xFE) break;  // the adapter leaves the bus
    if (how == 0xFD) wire::sendFrame(fd, wire::Writer(wire::kInput).raw(payload.data(), payload.size()).frame());
    if (how == 0xFC) {  // any frame at all before the answer
      std::vector<uint8_t> b = nextBytes(64);
      wire::Writer w{wire::Type(b.empty() ? 0 : b[0])};
      if (!b.empty()) w.raw(b.data() + 1, b.size() - 1);
      wire::sendFrame(fd, w.frame());
    }
    if (type == wire::kEnumerate) {
      wire::Writer w(wire::kDeviceList);
      const uint16_t count = uint16_t(1 + (next() & 1));
      w.u16(count);
      for (uint16_t i = 0; i < count; ++i) {
        static const uint16_t kPids[] = {0x0325, 0x0331, 0x0FFF, 0x030B, 0x0332, 0x1234};
        const uint16_t pid = kPids[next() % 6];
        const uint16_t feature = next() < 0xE0 ? 65 : next();
        w.u16(0xF5A1).u16(pid).u16(feature).u16(next() < 0xE0 ? 65 : next()).u16(65);
        w.str(tolvar::hidInterfacePath(0xF5A1, pid, "fz" + std::to_string(i)));
      }
      wire::sendFrame(fd, w.frame());
    } else if (type == wire::kGetFeature) {
      wire::Writer w(wire::kData);
      w.u32(nextResult());
      std::vector<uint8_t> report = nextBytes(80);
      w.raw(report.data(), report.size());
      wire::sendFrame(fd, w.frame());
    } else {
      wire::sendFrame(fd, wire::Writer(wire::kResult).u32(nextResult()).frame());
    }
  }
  close(fd);
}

struct Adapter {
  std::string path = (tolvar::fuzz::scratchFolder() / "adapter.sock").string();
  Adapter() {
    int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener, 16) != 0) std::abort();
    std::thread([listener] {
      for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0;) std::thread(serve, fd).detach();
    }).detach();
    setenv("BRISA_SIM_SOCKET", path.c_str(), 1);
  }
};

struct Driver {
  std::unique_ptr<tolvar::Module> module =
      tolvar::Module::load(std::string(TOLVAR_BIN_DIR) + "/" + tolvar::libraryFileName("M0Plus_Brisa"));
  decltype(&ConnectHIDDevice) connect = module->function<decltype(&ConnectHIDDevice)>("ConnectHIDDevice");
  decltype(&DisconnectHIDDevice) disconnect = module->function<decltype(&DisconnectHIDDevice)>("DisconnectHIDDevice");
  decltype(&ICE_Check_Firmware) checkFirmware = module->function<decltype(&ICE_Check_Firmware)>("ICE_Check_Firmware");
  decltype(&ICE_Send_Command) sendCommand = module->function<decltype(&ICE_Send_Command)>("ICE_Send_Command");
  decltype(&ICE_Write) write = module->function<decltype(&ICE_Write)>("ICE_Write");
  decltype(&ICE_Read_Data) readData = module->function<decltype(&ICE_Read_Data)>("ICE_Read_Data");
  BrisaHidDevice* hid = static_cast<BrisaHidDevice*>(module->symbol("HidDevice"));
  BrisaIce* ice = static_cast<BrisaIce*>(module->symbol("Ice"));
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Adapter adapter;
  static Driver* driver = new Driver;  // loaded for the whole run, as the programs keep it
  if (!driver->module || !driver->readData) std::abort();
  tolvar::fuzz::FuzzInput in(data, size);
  const uint8_t mode = in.byte();
  const uint16_t length = in.u16() % 2048;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_script.assign(in.rest());
    g_at = 0;
  }
  const int status = mode & 1 ? driver->connect(0xF5A1, mode & 2 ? 0x0FFF : 0x0332, 0) : driver->connect(0, 0, 1);
  if (status == 0) {
    if (driver->hid->handle == 0 || !driver->hid->device) std::abort();
    int mismatch = 0;
    driver->checkFirmware(&mismatch);
    driver->sendCommand(35, 1);
    driver->ice->command = 25;
    driver->ice->address = 0;
    driver->ice->length = length;
    driver->write();
    // Into a buffer of exactly the length asked for, and into the read-back area.
    std::vector<uint8_t> exact(length);
    driver->readData(30, exact.data(), 0, length);
    driver->readData(33, driver->ice->readBack + BRISA_READ_BACK_AREA - length, 0, length);
  }
  driver->disconnect();
  if (driver->hid->handle != 0 || driver->hid->device) std::abort();
  return 0;
}
