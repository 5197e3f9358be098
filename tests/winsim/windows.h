/* The host build's stand-in for the Windows headers: only the types, constants
 * and functions that Wendaro calls, with the meanings the library relies on.
 * The functions are implemented over an in-memory registry, desktop and clock
 * (registry.cpp, boxes.cpp, desktop.cpp, clock.cpp); winsim.h holds the
 * controls that tests use to seed and inspect them.
 */
#ifndef WENDARO_WINSIM_WINDOWS_H
#define WENDARO_WINSIM_WINDOWS_H

#include <stddef.h>
#include <stdint.h>

#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
/* Fixed at 32 bits because unsigned long has 64 on many non-Windows hosts, where tick arithmetic
   would no longer wrap as it does on Windows. */
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
/* The message parameters and results are as wide as a pointer, so a pointer or handle passes
   through them whole. */
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef uintptr_t DWORD_PTR;
typedef uintptr_t ULONG_PTR;
typedef DWORD_PTR *PDWORD_PTR;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef char CHAR;
typedef const char *LPCSTR;
typedef char *LPSTR;
typedef void *LPVOID;
typedef const void *LPCVOID;
typedef void *HLOCAL;

/* Pointers to distinct incomplete structs: the compiler rejects an HWND where an HKEY is expected,
   which plain void pointers would let through. */
typedef struct WinsimKey *HKEY;
typedef HKEY *PHKEY;
typedef struct WinsimWindow *HWND;
typedef struct WinsimModule *HINSTANCE;

typedef BOOL(CALLBACK *WNDENUMPROC)(HWND, LPARAM);

#define TRUE 1
#define FALSE 0

#define HKEY_CLASSES_ROOT ((HKEY)(ULONG_PTR)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(ULONG_PTR)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(ULONG_PTR)0x80000002u)
#define HKEY_USERS ((HKEY)(ULONG_PTR)0x80000003u)
#define HKEY_CURRENT_CONFIG ((HKEY)(ULONG_PTR)0x80000005u)

#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#define ERROR_TIMEOUT 1460L

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define REG_SZ 1
#define REG_DWORD 4

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define MB_OK 0x00000000u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1

#define GW_OWNER 4
#define WM_CLOSE 0x0010
#define SMTO_ABORTIFHUNG 0x0002

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#ifdef __cplusplus
extern "C" {
#endif

/* ADVAPI32 */
LONG WINAPI RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
/* For REG_SZ the count is in bytes and includes the terminating null, so "abc" takes 4. */
LONG WINAPI RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE *data, DWORD count);
LONG WINAPI RegCloseKey(HKEY key);

/* KERNEL32 */
int WINAPI lstrlenA(LPCSTR text);
DWORD WINAPI FormatMessageA(DWORD flags, LPCVOID source, DWORD messageId, DWORD languageId, LPSTR buffer, DWORD size,
                            void *arguments);
HLOCAL WINAPI LocalFree(HLOCAL memory);
DWORD WINAPI GetLastError(void);
DWORD WINAPI GetTickCount(void);
void WINAPI Sleep(DWORD milliseconds);

/* USER32 */
int WINAPI MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND WINAPI FindWindowExA(HWND parent, HWND childAfter, LPCSTR className, LPCSTR windowName);
HWND WINAPI GetWindow(HWND window, UINT relation);
BOOL WINAPI EnumWindows(WNDENUMPROC callback, LPARAM value);
/* Returns 0 on failure or timeout; the window's own answer arrives through result. */
LRESULT WINAPI SendMessageTimeoutA(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeout,
                                   PDWORD_PTR result);

#ifdef __cplusplus
}
#endif

#endif
