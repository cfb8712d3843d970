// AdapterSession: the one way every front end (the programmer window, the
// setup, tolvar, the tests) reaches an adapter. It takes an AdapterSelector,
// hands the choice to the driver library (platform/adapter_environment.h),
// binds the library's entry points and, when asked to claim, checks that the
// selection names exactly one adapter and holds that adapter's lock for the
// session's life.
#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/adapter_claim.h"
#include "platform/adapter_selector.h"
#include "platform/hid_backend.h"
#include "platform/module.h"
#include "programmer/link/adapter_driver.h"
#include "programmer/shell/startup.h"

namespace tolvar::programmer {

struct SessionRequest {
  AdapterSelector selector;
  // The driver library the program loaded at start-up; null: located from
  // exeDir (searching its tree up to searchRoot), version-checked and loaded
  // for the session.
  Module* library = nullptr;
  std::filesystem::path exeDir;
  std::filesystem::path searchRoot;
  // Check the selection now and hold the adapter's lock. Without it the
  // adapter is looked for at each connection, as the window does when
  // adapters come and go.
  bool claim = true;
};

// Why a session did not open.
struct SessionProblem {
  enum class Kind {
    None,
    Library,      // the driver library was not found, read or loaded: library.failure, library.error
    EntryPoints,  // the library lacks entry points of the adapter driver
    NoMatch,      // the selector names no adapter there
    Several,      // several adapters and no selector: `adapters` lists them
    Busy,         // another program holds the adapter: `adapters` holds it
  };
  Kind kind = Kind::None;
  DriverLibrary::Failure libraryFailure = DriverLibrary::Failure::None;
  uint32_t error = 0;
  std::filesystem::path libraryPath;
  std::vector<HidDeviceInfo> adapters;
};

class AdapterSession {
 public:
  // Null and *problem set when it does not open. A claim that finds no
  // adapter at all opens the session: the operation then says "Brisa is not
  // exist !" as it does for an adapter that goes away.
  static std::unique_ptr<AdapterSession> open(const SessionRequest& request, SessionProblem* problem);
  ~AdapterSession();
  AdapterSession(const AdapterSession&) = delete;
  AdapterSession& operator=(const AdapterSession&) = delete;

  AdapterDriver driver;
  Module& library() const { return *library_; }
  const AdapterSelector& selector() const { return selector_; }
  // The adapter a claim found; none before one or when none was there.
  const std::optional<HidDeviceInfo>& adapter() const { return adapter_; }

 private:
  AdapterSession() = default;
  std::unique_ptr<Module> ownLibrary_;
  Module* library_ = nullptr;
  AdapterSelector selector_;
  std::optional<HidDeviceInfo> adapter_;
  std::unique_ptr<AdapterLock> lock_;
};

}  // namespace tolvar::programmer
