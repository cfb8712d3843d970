/*
 * Converts a time to local calendar fields through the C run-time.
 */
#include "platform/local_time.h"

namespace tolvar {

std::tm localTime(std::time_t moment) {
  std::tm local{};
  localtime_s(&local, &moment);
  return local;
}

}  // namespace tolvar
