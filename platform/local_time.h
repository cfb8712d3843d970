// The user's local time.
#pragma once
#include <ctime>

namespace tolvar {

// The calendar time of a moment in the user's time zone.
std::tm localTime(std::time_t moment);

}  // namespace tolvar
