#include "platform/helper_process.h"

#include <windows.h>

#include <atomic>
#include <string>

#include "platform/errors.h"
#include "platform/win32/wide.h"

namespace tolvar {

namespace {

// One argument as the C run-time's command-line reader takes it back.
std::wstring quoted(const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  return out + L"\"";
}

// The helper to stop, and the file to remove, on a console control event.
std::atomic<HANDLE> signalledProcess{nullptr};
std::wstring signalledFile;

BOOL WINAPI stopOnControl(DWORD) {
  if (HANDLE process = signalledProcess.exchange(nullptr)) {
    ::TerminateProcess(process, 1);
    ::DeleteFileW(signalledFile.c_str());
  }
  return FALSE;  // the default handler ends this process
}

}  // namespace

HelperProcess::~HelperProcess() {
  if (signalledProcess == process_) signalledProcess = nullptr;
  if (process_) {
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, INFINITE);
    ::CloseHandle(process_);
  }
  if (job_) ::CloseHandle(job_);
  if (output_) ::CloseHandle(output_);
}

// The helper runs in a job object that ends it when the job's last handle,
// ours, is closed: when this object goes or this process ends, however.
std::unique_ptr<HelperProcess> HelperProcess::start(const std::string& program, const std::vector<std::string>& args,
                                                    uint32_t* error, bool keepOutput) {
  const std::wstring path = win32::wide(program);
  std::wstring line = quoted(path);
  for (const std::string& a : args) line += L" " + quoted(win32::wide(a));

  win32::Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    *error = win32::lastWindowsError();
    return nullptr;
  }
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  // Its standard output: NUL, or a pipe whose reading end only we hold.
  HANDLE reading = nullptr, writing = nullptr;
  if (keepOutput && (!::CreatePipe(&reading, &writing, &inherit, 0) ||
                     !::SetHandleInformation(reading, HANDLE_FLAG_INHERIT, 0))) {
    *error = win32::lastWindowsError();
    if (reading) ::CloseHandle(reading);
    if (writing) ::CloseHandle(writing);
    return nullptr;
  }
  win32::Handle output(reading);
  win32::Handle childOutput(keepOutput ? writing
                                       : ::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                                       OPEN_EXISTING, 0, nullptr));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = childOutput.get();
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that no moment passes outside it.
  if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                        nullptr, nullptr, &startup, &info)) {
    *error = win32::lastWindowsError();
    return nullptr;
  }
  if (!::AssignProcessToJobObject(job.get(), info.hProcess)) {
    *error = win32::lastWindowsError();
    ::TerminateProcess(info.hProcess, 1);
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
    return nullptr;
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  auto helper = std::unique_ptr<HelperProcess>(new HelperProcess);
  helper->process_ = info.hProcess;
  helper->job_ = job.release();
  helper->output_ = output.release();
  *error = kOk;
  return helper;
}

// Anonymous pipes know no overlapped reads: what has come is looked at
// every few milliseconds, one byte taken at a time, so that what follows
// the first line stays in the pipe.
bool HelperProcess::firstLine(std::string* line, uint32_t waitMs) {
  const ULONGLONG deadline = ::GetTickCount64() + waitMs;
  std::string text;
  while (output_) {
    const size_t end = text.find('\n');
    if (end != std::string::npos) {
      *line = text.substr(0, end > 0 && text[end - 1] == '\r' ? end - 1 : end);
      return true;
    }
    DWORD waiting = 0;
    if (!::PeekNamedPipe(output_, nullptr, 0, nullptr, &waiting, nullptr)) return false;  // it closed its end
    if (waiting == 0) {
      if (::GetTickCount64() >= deadline) return false;
      ::Sleep(5);
      continue;
    }
    char c = 0;
    DWORD n = 0;
    if (!::ReadFile(output_, &c, 1, &n, nullptr) || n != 1) return false;
    text.push_back(c);
  }
  return false;
}

bool HelperProcess::ended(int* exitStatus) {
  if (!process_) return true;
  if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) return false;
  DWORD code = 0;
  ::GetExitCodeProcess(process_, &code);
  if (signalledProcess == process_) signalledProcess = nullptr;
  ::CloseHandle(process_);
  process_ = nullptr;
  *exitStatus = int(code);
  return true;
}

void HelperProcess::stopOnSignals(const std::string& file) {
  signalledFile = win32::wide(file);
  signalledProcess = process_;
  ::SetConsoleCtrlHandler(stopOnControl, TRUE);
}

uint32_t processId() { return uint32_t(::GetCurrentProcessId()); }

}  // namespace tolvar
