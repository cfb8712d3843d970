// The end request of a daemon: SIGINT or SIGTERM, taken by sigwait.
#include "platform/termination.h"

#include <pthread.h>
#include <signal.h>

namespace tolvar {

namespace {

class SignalTermination : public TerminationRequest {
 public:
  SignalTermination() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);  // threads started later inherit it
  }
  void wait() override {
    int sig = 0;
    sigwait(&signals_, &sig);
  }

 private:
  sigset_t signals_;
};

}  // namespace

std::unique_ptr<TerminationRequest> watchForTermination() { return std::make_unique<SignalTermination>(); }

}  // namespace tolvar
