/* The IDE's UV4.exe as the setup and the programmer meet it: a Windows
 * program whose version resource (windows/uv4_standin.rc) the setup reads,
 * and which runs a Tools-menu entry as the IDE does:
 *   UV4.exe --tool N DEVICE FILE
 * reads entry N of HKCU\Software\Keil\µVision5\ToolM (its command Mex<N> and
 * arguments Mag<N>), puts DEVICE for $D and FILE for #H into the arguments,
 * starts the command and waits for it; its exit status is the command's.
 * Without arguments it does nothing. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static const wchar_t kToolsKey[] = L"Software\\Keil\\\u00B5Vision5\\ToolM";

static int readValue(HKEY key, const wchar_t* name, wchar_t* out, DWORD chars) {
  DWORD type = 0, bytes = (chars - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, name, NULL, &type, (BYTE*)out, &bytes) != ERROR_SUCCESS || type != REG_SZ) return 0;
  out[bytes / sizeof(wchar_t)] = 0;
  return 1;
}

/* Appends text to out (capacity chars); 0 when it does not fit. */
static int append(wchar_t* out, size_t chars, const wchar_t* text, size_t length) {
  size_t used = wcslen(out);
  if (used + length + 1 > chars) return 0;
  wmemcpy(out + used, text, length);
  out[used + length] = 0;
  return 1;
}

int wmain(int argc, wchar_t** argv) {
  if (argc == 1) return 0;
  if (argc != 5 || wcscmp(argv[1], L"--tool") != 0) {
    fwprintf(stderr, L"usage: UV4.exe --tool N DEVICE FILE\n");
    return 2;
  }
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kToolsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    fwprintf(stderr, L"UV4: no Tools-menu key\n");
    return 3;
  }
  wchar_t name[16], program[MAX_PATH], arguments[1024];
  swprintf(name, 16, L"Mex%ls", argv[2]);
  int found = readValue(key, name, program, MAX_PATH);
  swprintf(name, 16, L"Mag%ls", argv[2]);
  found = found && readValue(key, name, arguments, 1024);
  RegCloseKey(key);
  if (!found) {
    fwprintf(stderr, L"UV4: Tools-menu entry %ls is incomplete\n", argv[2]);
    return 3;
  }
  /* "PROGRAM" ARGUMENTS, with $D and #H put in. */
  wchar_t line[4096] = L"\"";
  int fits = append(line, 4096, program, wcslen(program)) && append(line, 4096, L"\" ", 2);
  for (const wchar_t* a = arguments; *a && fits; ++a) {
    if (a[0] == L'$' && a[1] == L'D') {
      fits = append(line, 4096, argv[3], wcslen(argv[3]));
      ++a;
    } else if (a[0] == L'#' && a[1] == L'H') {
      fits = append(line, 4096, argv[4], wcslen(argv[4]));
      ++a;
    } else {
      fits = append(line, 4096, a, 1);
    }
  }
  if (!fits) {
    fwprintf(stderr, L"UV4: the command line is too long\n");
    return 3;
  }
  fwprintf(stdout, L"UV4: %ls\n", line);
  fflush(stdout);
  STARTUPINFOW si = {sizeof si};
  PROCESS_INFORMATION pi;
  if (!CreateProcessW(NULL, line, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) {
    fwprintf(stderr, L"UV4: cannot start the command (error %lu)\n", GetLastError());
    return 4;
  }
  CloseHandle(pi.hThread);
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD status = 1;
  GetExitCodeProcess(pi.hProcess, &status);
  CloseHandle(pi.hProcess);
  return (int)status;
}
