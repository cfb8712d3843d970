/*
 * Turns an adapter command number, and how the adapter answered it, into the words of an error
 * message, and names the command that brings back an adapter found outside its application.
 * adapterAnswerText builds on adapterCommandText, which takes the name from commandName.
 */
#include "cli/adapter_outcome.h"

#include "protocol/brisa_protocol.h"
#include "platform/errors.h"

namespace tolvar::cli {

namespace {

const char* commandName(uint8_t command) {
  switch (command) {
    case brisa::kCmdLinkStart: return "link start";
    case brisa::kCmdPartCheck: return "part check";
    case brisa::kCmdErase: return "chip erase";
    case brisa::kCmdProgram: return "program code";
    case brisa::kCmdReadBack: return "read back the code";
    case brisa::kCmdOptions: return "option bytes";
    case brisa::kCmdLinkEnd: return "link end";
    case brisa::kCmdOfflineHeader: return "store the off-line header";
    case brisa::kCmdOfflineCode: return "store the off-line code";
    case brisa::kCmdReadOfflineCode: return "read back the stored code";
    // Null makes adapterCommandText leave out the brackets, so a number that is not listed reads
    // as "command" and the number alone.
    default: return nullptr;
  }
}

}  // namespace

std::string adapterCommandText(uint8_t command) {
  std::string text = "command " + std::to_string(command);
  if (const char* name = commandName(command)) text += std::string(" (") + name + ")";
  return text;
}

std::string adapterAnswerText(uint8_t command, std::optional<uint16_t> status, uint32_t error) {
  // The test is whether a status is there, not what it is: a status of 0 is still reported as an
  // answer, and error is then ignored.
  if (status) return adapterCommandText(command) + " answered status " + std::to_string(*status);
  return adapterCommandText(command) + " got no valid answer: " + errorMessage(error);
}

bool printAdapterStateRemedy(programmer::AdapterState state, const std::string& name, std::ostream& err) {
  if (state != programmer::AdapterState::Loader && state != programmer::AdapterState::Isp) return false;
  err << name << ": tolvar firmware --update installs the driver library's firmware and brings it back\n";
  return true;
}

}  // namespace tolvar::cli
