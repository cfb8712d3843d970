// A helper program run as a child of this process that never outlives it
// (the private simulator of tolvar --sim): started with its standard output
// thrown away or kept for firstLine, stopped when this object goes, when this process is killed,
// and, with stopOnSignals, before an interrupting signal ends this process.
// On Windows the helper runs in a job object that ends it when this process
// ends, and console control events stand for the signals.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tolvar {

class HelperProcess {
 public:
  ~HelperProcess();  // stops it and waits for it
  HelperProcess(const HelperProcess&) = delete;
  HelperProcess& operator=(const HelperProcess&) = delete;

  // Starts program with args (the program's own name not among them); null
  // and *error (a system error code) when it cannot be started. With
  // keepOutput its standard output is a pipe that firstLine reads.
  static std::unique_ptr<HelperProcess> start(const std::string& program, const std::vector<std::string>& args,
                                              uint32_t* error, bool keepOutput = false);
  // The first line the helper wrote (without its line end), waiting at most
  // waitMs; false when it ended, closed its output or wrote no whole line in
  // that time. What it writes later stays unread.
  bool firstLine(std::string* line, uint32_t waitMs);
  // Whether it has ended; *exitStatus then holds its exit status (-1 when a
  // signal ended it).
  bool ended(int* exitStatus);
  // An interrupting signal (INT, TERM, HUP) that ends this process stops the
  // helper first and removes file (one helper at a time).
  void stopOnSignals(const std::string& file);

 private:
  HelperProcess() = default;
#ifdef _WIN32
  void* process_ = nullptr;  // HANDLEs
  void* job_ = nullptr;
  void* output_ = nullptr;
#else
  int pid_ = -1;
  int output_ = -1;
#endif
};

// This process's number, for names that must differ between processes.
uint32_t processId();

}  // namespace tolvar
