// The local time of a moment, in the user's time zone.
#pragma once
#include <ctime>

namespace tolvar {

std::tm localTime(std::time_t moment);

}  // namespace tolvar
