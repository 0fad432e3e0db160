/*
 * Lets the services compile unchanged where the system has no such header: they include it by its
 * usual name and link with the calls in tests/fake_windows.cpp. The types have fixed widths
 * because Linux's own long and wchar_t are wider than on Windows. The constants have the Win32
 * values, so comparisons, bit tests and structure sizes come out as they do there.
 */
#pragma once
// A stand-in for the system's <windows.h> on Linux: the types, constants and calls that the Win32
// file and folder services use, with the same names, sizes and meanings, over the file system of
// tests/fake_windows.cpp. Only what those services need is here.
#include <cstdint>

using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using WCHAR = char16_t;
using LPCWSTR = const WCHAR*;
using HANDLE = void*;

#define TRUE 1
#define FALSE 0
#define MAX_PATH 260
#define MAXDWORD 0xFFFFFFFFu

// All bits set, not null, so a failed open can't be found by a test for null. Not constexpr,
// because a reinterpret_cast can't be part of a constant expression.
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
// Every attribute bit is set in this value, so it must be ruled out before single bits are tested.
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_LOCK_VIOLATION = 33;
constexpr DWORD ERROR_HANDLE_EOF = 38;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;

// A caller may ask for a generic right or for the specific ones below; the sharing check in
// tests/fake_windows.cpp has to know both forms.
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD DELETE = 0x00010000u;
// The same bit as FILE_LIST_DIRECTORY: what it grants depends on whether a file or a folder is
// opened.
constexpr DWORD FILE_READ_DATA = 0x0001;
constexpr DWORD FILE_LIST_DIRECTORY = 0x0001;
constexpr DWORD FILE_WRITE_DATA = 0x0002;
constexpr DWORD FILE_APPEND_DATA = 0x0004;
constexpr DWORD FILE_EXECUTE = 0x0020;
constexpr DWORD FILE_TRAVERSE = 0x0020;
constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD OPEN_EXISTING = 3;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_DEVICE = 0x40;
// Means that no other attribute is set, so it isn't combined with the others.
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// Without this flag CreateFileW refuses folders.
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
// Opens a junction itself instead of the folder it leads to.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;

constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
// The bit marks tags whose entry stands for another named one; 0xA0000003, the mount point tag,
// has it.
#define IsReparseTagNameSurrogate(tag) (((tag)&0x20000000u) != 0)

constexpr DWORD FILE_TYPE_DISK = 1;
constexpr DWORD FILE_TYPE_PIPE = 3;

constexpr DWORD FILE_BEGIN = 0;
constexpr DWORD FILE_CURRENT = 1;

struct LARGE_INTEGER {
    LONGLONG QuadPart;
};

// Here only the two halves of a 64-bit byte offset, with the low one first.
struct OVERLAPPED {
    DWORD Offset;
    DWORD OffsetHigh;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};

struct BY_HANDLE_FILE_INFORMATION {
    DWORD dwFileAttributes;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};

struct FILE_ID_128 {
    BYTE Identifier[16];
};

// 8 bytes of serial and 16 of ID. GetFileInformationByHandleEx compares the caller's size with
// this structure's, so a change here changes what it accepts.
struct FILE_ID_INFO {
    ULONGLONG VolumeSerialNumber;
    FILE_ID_128 FileId;
};

struct FILE_ATTRIBUTE_TAG_INFO {
    DWORD FileAttributes;
    DWORD ReparseTag;
};

enum FILE_INFO_BY_HANDLE_CLASS { FileAttributeTagInfo = 9, FileIdInfo = 18 };

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0; // the reparse tag of a reparse point
    DWORD dwReserved1;
    // MAX_PATH counts the ending zero, so a name has at most 259 units.
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};

// The negative number wraps round in the unsigned type, to 0xFFFFFFF5.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x200;
constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x1000;

BOOL SetThreadErrorMode(DWORD mode, DWORD* previous);
void SetLastError(DWORD error);
DWORD GetLastError();

// `security`, `disposition` and `model` are accepted but have no effect.
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE model);
BOOL CloseHandle(HANDLE handle);
DWORD GetFileType(HANDLE handle);
DWORD GetFileSize(HANDLE handle, DWORD* high);
BOOL GetFileSizeEx(HANDLE handle, LARGE_INTEGER* size);
BOOL GetFileInformationByHandle(HANDLE handle, BY_HANDLE_FILE_INFORMATION* facts);
BOOL GetFileInformationByHandleEx(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind, void* facts,
                                  DWORD size);
BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, LARGE_INTEGER* at, DWORD method);
// `place` must not be null, as the offset is read from it without a check.
BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* done, OVERLAPPED* place);
BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* done, OVERLAPPED* place);
BOOL SetEndOfFile(HANDLE handle);
DWORD GetFileAttributesW(LPCWSTR name);
HANDLE GetStdHandle(DWORD which);
DWORD FormatMessageW(DWORD flags, const void* source, DWORD message, DWORD language, WCHAR* buffer,
                     DWORD size, void* arguments);
// `room` is counted in units of WCHAR, not bytes, and includes the ending zero.
DWORD GetFullPathNameW(LPCWSTR name, DWORD room, WCHAR* buffer, WCHAR** file_part);
HANDLE FindFirstFileW(LPCWSTR query, WIN32_FIND_DATAW* record);
BOOL FindNextFileW(HANDLE search, WIN32_FIND_DATAW* record);
BOOL FindClose(HANDLE search);
