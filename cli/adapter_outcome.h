// How tolvar program and tolvar offline tell where an operation stopped: the
// adapter command of that step by number and name, and what the adapter
// answered (a status code, or the error that stood for no valid answer).
#pragma once
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "programmer/link/operation.h"

namespace tolvar::cli {

// "command 35 (part check)"
std::string adapterCommandText(uint8_t command);

// "command 35 (part check) answered status 4", or
// "command 30 (read back) got no valid answer: <the error's text>".
std::string adapterAnswerText(uint8_t command, std::optional<uint16_t> status, uint32_t error);

// For an adapter found in its loader state or in ISP mode instead of its
// application: names the command that brings it back, after the operation's
// own message said which state it is in. False (nothing printed) otherwise.
bool printAdapterStateRemedy(programmer::AdapterState state, const std::string& name, std::ostream& err);

}  // namespace tolvar::cli
