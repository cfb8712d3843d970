/*
 * Gives one Outcome its two outside forms: the number a process exits with and a short lower-case
 * name. Neither function keeps state or calls the other.
 */
#include "common/operation.h"

namespace tolvar {

int exitStatusOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return 0;
    case Outcome::Busy: return 1;
    case Outcome::Cancelled: return 1;
    case Outcome::BadInput: return 2;
    case Outcome::NoAdapter: return 3;
    case Outcome::FirmwareUnchecked: return 3;
    case Outcome::AdapterError: return 4;
    case Outcome::VerifyMismatch: return 5;
    case Outcome::FirmwareMismatch: return 6;
  }
  // Reached only by a value outside the enumerators, which counts as a general failure. Busy and
  // Cancelled share 1, NoAdapter and FirmwareUnchecked share 3, so the status alone does not tell
  // these apart.
  return 1;
}

const char* outcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::Passed: return "passed";
    case Outcome::Busy: return "busy";
    case Outcome::Cancelled: return "cancelled";
    case Outcome::BadInput: return "bad input";
    case Outcome::NoAdapter: return "no adapter";
    case Outcome::FirmwareUnchecked: return "firmware unchecked";
    case Outcome::AdapterError: return "adapter error";
    case Outcome::VerifyMismatch: return "verify mismatch";
    case Outcome::FirmwareMismatch: return "firmware mismatch";
  }
  return "failed";
}

}  // namespace tolvar
