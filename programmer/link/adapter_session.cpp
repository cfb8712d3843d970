/*
 * Opens a session in stages: claim or publish the adapter choice, find the library, then bind its
 * entry points. A failing stage fills in the problem and returns null, and the destructor of the
 * half-built session gives back whatever was already taken. Later stages rely on earlier ones, so
 * the driver is bound last.
 */
#include "programmer/link/adapter_session.h"

#include "platform/adapter_environment.h"

namespace tolvar::programmer {

std::unique_ptr<AdapterSession> AdapterSession::open(const SessionRequest& request, SessionProblem* problem) {
  *problem = {};
  std::unique_ptr<AdapterSession> session(new AdapterSession);
  session->selector_ = request.selector;
  if (request.claim) {
    AdapterClaim claim = claimAdapter(request.selector);
    switch (claim.result) {
      // NoMatch has no adapters to list and returns at once; Several and Busy break to share the
      // copy below.
      case AdapterClaim::Result::NoMatch: problem->kind = SessionProblem::Kind::NoMatch; return nullptr;
      case AdapterClaim::Result::Several: problem->kind = SessionProblem::Kind::Several; break;
      case AdapterClaim::Result::Busy: problem->kind = SessionProblem::Kind::Busy; break;
      case AdapterClaim::Result::Claimed: session->adapter_ = claim.adapters.front(); break;
      case AdapterClaim::Result::NoneThere: break;
    }
    if (problem->kind != SessionProblem::Kind::None) {
      problem->adapters = std::move(claim.adapters);
      return nullptr;
    }
    session->lock_ = std::move(claim.lock);
  } else {
    publishAdapterChoice(request.selector);
  }

  session->library_ = request.library;
  if (!session->library_) {
    DriverLibrary loaded = loadDriverLibrary(request.exeDir, request.searchRoot);
    problem->libraryPath = loaded.path;
    if (loaded.failure != DriverLibrary::Failure::None) {
      problem->kind = SessionProblem::Kind::Library;
      problem->libraryFailure = loaded.failure;
      problem->error = loaded.error;
      return nullptr;
    }
    session->ownLibrary_ = std::move(loaded.module);
    session->library_ = session->ownLibrary_.get();
  }
  session->driver = AdapterDriver::bind(*session->library_);
  if (!session->driver.complete()) {
    problem->kind = SessionProblem::Kind::EntryPoints;
    return nullptr;
  }
  return session;
}

AdapterSession::~AdapterSession() {
  // A session that failed early has no library or an incomplete driver, and then there is nothing
  // to disconnect.
  if (library_ && driver.complete()) driver.disconnect();
  // The order matters: entry points are dropped before their library unloads, and the lock goes
  // last so the adapter stays held until it is closed. Default member destruction would release
  // the lock first.
  driver = {};
  ownLibrary_.reset();
  lock_.reset();
}

}  // namespace tolvar::programmer
