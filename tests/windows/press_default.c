/* Drives a running program's window as a person at the keyboard would:
 *   press_default.exe TITLE
 * waits (up to 60 s) for a visible top-level window whose title starts with
 * TITLE, presses Enter in it (its default button), waits (up to 120 s) for
 * the message box the button's operation ends with (another top-level window
 * of the same process), prints that box's title, answers it with Enter, and
 * closes the first window. Exit status 0 when every step was seen. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

struct Search {
  const wchar_t* prefix; /* a title prefix, or NULL */
  DWORD process;         /* the process of the window, or 0 */
  HWND except;           /* a window left out */
  HWND found;
};

static BOOL CALLBACK visit(HWND window, LPARAM data) {
  struct Search* s = (struct Search*)data;
  if (window == s->except || !IsWindowVisible(window)) return TRUE;
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (s->process && process != s->process) return TRUE;
  if (s->prefix) {
    wchar_t title[256] = L"";
    GetWindowTextW(window, title, 256);
    if (wcsncmp(title, s->prefix, wcslen(s->prefix)) != 0) return TRUE;
  }
  s->found = window;
  return FALSE;
}

static HWND waitForWindow(const wchar_t* prefix, DWORD process, HWND except, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    struct Search s = {prefix, process, except, NULL};
    EnumWindows(visit, (LPARAM)&s);
    if (s.found) return s.found;
    Sleep(50);
  }
  return NULL;
}

static void pressEnter(HWND window) {
  SetForegroundWindow(window);
  const LPARAM down = 1 | (0x1C << 16), up = down | (1u << 30) | (1u << 31);
  PostMessageW(window, WM_KEYDOWN, VK_RETURN, down);
  PostMessageW(window, WM_CHAR, L'\r', down);
  PostMessageW(window, WM_KEYUP, VK_RETURN, up);
}

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fwprintf(stderr, L"usage: press_default.exe TITLE\n");
    return 2;
  }
  HWND main = waitForWindow(argv[1], 0, NULL, 60);
  if (!main) {
    fwprintf(stderr, L"press_default: no window titled \"%ls...\"\n", argv[1]);
    return 1;
  }
  wchar_t title[256] = L"";
  GetWindowTextW(main, title, 256);
  wprintf(L"window: %ls\n", title);
  DWORD process = 0;
  GetWindowThreadProcessId(main, &process);
  Sleep(500); /* the window's start-up work (the adapter check) */
  pressEnter(main);
  HWND box = waitForWindow(NULL, process, main, 120);
  if (!box) {
    fwprintf(stderr, L"press_default: the operation ended with no message box\n");
    return 1;
  }
  GetWindowTextW(box, title, 256);
  wprintf(L"box: %ls\n", title);
  fflush(stdout);
  pressEnter(box);
  for (int i = 0; i < 200 && IsWindow(box) && IsWindowVisible(box); ++i) Sleep(50);
  PostMessageW(main, WM_CLOSE, 0, 0);
  return 0;
}
