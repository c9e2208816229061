// Windows answers to the POSIX and ICU calls of the platform layer (see
// PosixOnWindows.h, posix/ and icu/unicode/).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <sys/stat.h>
#include <time.h>

#include "WindowsStat.h"
#include "posix/dirent.h"
#include "posix/sys/file.h"

#include <string>

#include "unicode/uchar.h"
#include "unicode/ucnv.h"
#include "unicode/ustring.h"

// Declared ahead because TSystemPath needs it, while its definition stands outside the unnamed
// namespace.
std::wstring WindowsSystemPath(const wchar_t* path);

namespace {

// Callers branch on some of these values: mkostemp tries another name only on EEXIST, for example.
// A code not listed becomes EIO.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_LOCK_VIOLATION: return EWOULDBLOCK;
    case ERROR_INVALID_HANDLE: return EBADF;
    default: return EIO;
    }
}

// Reads the calling thread's last error, so it has to follow the failed call directly. Where
// another system call comes in between, the functions below save the code and put it back with
// SetLastError first.
int Fail() {
    errno = ErrnoOf(GetLastError());
    return -1;
}

// Searching backwards from position 0 can match only at the start, so the rest of the text is not
// scanned.
bool StartsWith(const std::wstring& text, const wchar_t* prefix) { return text.rfind(prefix, 0) == 0; }

// What every call below hands the system.
struct TSystemPath {
    // Owns the converted text. As a temporary in a call it lives until the end of the full
    // expression, which is long enough for the system call; a pointer kept longer needs a named
    // object, as in rename.
    explicit TSystemPath(const wchar_t* path) : Text(WindowsSystemPath(path)) {}
    const wchar_t* c_str() const { return Text.c_str(); }
    std::wstring Text;
};

// 100-nanosecond intervals since 1601 <-> seconds and nanoseconds since 1970.
constexpr int64_t kEpochDelta = 116444736000000000LL;

// Division truncates toward zero, so a time before 1970 leaves a negative remainder, while tv_nsec
// must lie in 0..999999999. One tick before the epoch, t = -1, gives 0 s and -100 ns, which
// becomes -1 s and 999999900 ns.
timespec ToTimespec(const FILETIME& ft) {
    const int64_t t = ((static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) - kEpochDelta;
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(t / 10000000);
    ts.tv_nsec = static_cast<long>((t % 10000000) * 100);
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000L;
        ts.tv_sec -= 1;
    }
    return ts;
}

// The inverse of ToTimespec: -1 s and 999999900 ns give -10000000 + 9999999 = -1 tick before the
// epoch shift. Anything finer than 100 ns is dropped.
FILETIME ToFiletime(const timespec& ts) {
    const int64_t t = static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + kEpochDelta;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFF);
    ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(t) >> 32);
    return ft;
}

// Volume serial and file index together tell whether two paths lead to the same file. Call it
// after FillStat, which resets these fields.
void FillIdentity(const BY_HANDLE_FILE_INFORMATION& info, struct windows_stat* st) {
    st->st_nlink = info.nNumberOfLinks;
    st->st_dev = info.dwVolumeSerialNumber;
    st->st_ino = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
}

// Fills what can be told without a handle. One link and zero for device and index are placeholders
// that FillIdentity overwrites when a handle was available. The mode knows only folder or file and
// the read-only attribute.
void FillStat(DWORD attributes, int64_t size, const FILETIME& written, struct windows_stat* st) {
    st->st_uid = 0;
    st->st_gid = 0;
    st->st_nlink = 1;
    st->st_dev = 0;
    st->st_ino = 0;
    st->st_mode = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? (_S_IFDIR | _S_IREAD | _S_IEXEC)
                                                          : (_S_IFREG | _S_IREAD);
    if (!(attributes & FILE_ATTRIBUTE_READONLY)) st->st_mode |= _S_IWRITE;
    st->st_size = size;
    st->st_mtim = ToTimespec(written);
}

// `path` with `suffix` behind its name. A long name is cut (never inside a
// surrogate pair) to as many units as the temporary names of a save keep of
// it, so that the result stays a valid name of a folder entry wherever they
// are (255 units here; 255 bytes of UTF-8 under Wine).
std::wstring ParkedName(const std::wstring& path, const wchar_t* suffix) {
    constexpr std::size_t kKeep = 223;
    // find_last_of gives npos when there is no separator, and npos + 1 wraps to 0.
    const std::size_t start = path.find_last_of(L"\\/") + 1;  // 0 when there is no folder
    std::size_t keep = path.size() - start;
    if (keep > kKeep) {
        keep = kKeep;
        // path[start + keep] is the first unit dropped. If it is a low surrogate, its partner
        // would be the last one kept, so that one goes as well and 222 units remain.
        if (path[start + keep] >= 0xDC00 && path[start + keep] <= 0xDFFF) --keep;
    }
    return path.substr(0, start + keep) + suffix;
}

}  // namespace

std::wstring WindowsSystemPath(const wchar_t* path) {
    std::wstring text(path ? path : L"");
    constexpr std::size_t kLongPath = MAX_PATH - 12;
    if (text.size() < kLongPath || StartsWith(text, L"\\\\?\\") || StartsWith(text, L"\\\\.\\") ||
        StartsWith(text, L"\\??\\"))
        return text;
    // The prefixed form is taken as it stands: no relative parts, no forward
    // slashes.
    const DWORD needed = GetFullPathNameW(text.c_str(), 0, nullptr, nullptr);
    // The first call returns the size with the terminating null, the second the length without it.
    // Success therefore means got < needed; a larger value says the full path has grown between
    // the calls and the buffer was not filled.
    if (needed == 0) return text;
    std::wstring full(needed, L'\0');
    const DWORD got = GetFullPathNameW(text.c_str(), needed, full.data(), nullptr);
    if (got == 0 || got >= needed) return text;
    full.resize(got);
    if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
    if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int windows_fstat(int fd, struct windows_stat* st);

// Asks for attribute access only and shares everything, so a file in use elsewhere can still be
// examined. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder.
int windows_stat(const wchar_t* name, struct windows_stat* st) {
    const TSystemPath path(name);
    // Through a handle where one can be had: it also tells the link count.
    const HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL ok = GetFileInformationByHandle(h, &info);
        CloseHandle(h);
        if (ok) {
            FillStat(info.dwFileAttributes, (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     info.ftLastWriteTime, st);
            FillIdentity(info, st);
            return 0;
        }
    }
    // The way without a handle. Device and index stay 0 and the link count 1, so a result from
    // here cannot show whether two names are the same file.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return Fail();
    FillStat(data.dwFileAttributes,
             (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow, data.ftLastWriteTime, st);
    return 0;
}

// Looks at the open file itself, so the answer holds even after its name was changed or removed.
int windows_fstat(int fd, struct windows_stat* st) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    BY_HANDLE_FILE_INFORMATION info;
    if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return Fail();
    FillStat(info.dwFileAttributes, (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
             info.ftLastWriteTime, st);
    FillIdentity(info, st);
    if (GetFileType(h) != FILE_TYPE_DISK) st->st_mode = 0;  // neither a file nor a folder
    return 0;
}

// Turns the POSIX flags into an access right and one creation disposition; the permission argument
// is ignored. Delete sharing on each handle is what lets unlink and rename work on a file that is
// still open. Folders cannot be opened this way, as the backup flag is not given.
int open(const wchar_t* name, int flags, int) {
    const TSystemPath path(name);
    const int accessMode = flags & (_O_RDONLY | _O_WRONLY | _O_RDWR);
    // _O_RDONLY is 0 and cannot be tested as a bit, so reading is the starting value that the
    // other two modes replace.
    DWORD access = GENERIC_READ;
    if (accessMode == _O_WRONLY) access = GENERIC_WRITE;
    if (accessMode == _O_RDWR) access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    // The order matters: _O_EXCL must win over _O_TRUNC, or a file that exists would be emptied
    // instead of refused.
    if ((flags & _O_CREAT) && (flags & _O_EXCL)) disposition = CREATE_NEW;
    else if ((flags & _O_CREAT) && (flags & _O_TRUNC)) disposition = CREATE_ALWAYS;
    else if (flags & _O_CREAT) disposition = OPEN_ALWAYS;
    else if (flags & _O_TRUNC) disposition = TRUNCATE_EXISTING;
    const HANDLE h = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    // From here the descriptor owns the handle, and closing it closes both; only when no
    // descriptor is made must the handle be closed here. _O_BINARY keeps the C runtime from
    // translating line ends.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (accessMode == _O_RDONLY ? _O_RDONLY : 0));
    if (fd < 0) {
        CloseHandle(h);
        errno = EMFILE;
    }
    return fd;
}

// A read-only file is refused with EACCES, whereas POSIX looks at the folder's permissions.
int unlink(const wchar_t* name) { return DeleteFileW(TSystemPath(name).c_str()) ? 0 : Fail(); }

int link(const wchar_t* fromName, const wchar_t* toName) {
    // The system call takes the new name first, so the arguments change places.
    return CreateHardLinkW(TSystemPath(toName).c_str(), TSystemPath(fromName).c_str(), nullptr) ? 0 : Fail();
}

// Tries a plain replacing move first and falls back to three steps when the target is in use:
// target aside, new file in, old file deleted. A failure in either move returns -1, after an
// attempt to put the target back if it had been moved.
int rename(const wchar_t* fromName, const wchar_t* toName) {
    const TSystemPath fromPath(fromName), toPath(toName);
    const wchar_t* from = fromPath.c_str();
    const wchar_t* to = toPath.c_str();
    if (MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return 0;
    // Saved at once, because GetFileAttributesW may replace the thread's last error.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(to);
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))) {
        // A read-only file is not replaced: moved aside, it could not be
        // deleted afterwards.
        SetLastError(error);
        return Fail();
    }
    // The target is still open (we open everything with delete sharing):
    // move it aside, put the new file in its place, then delete the old one,
    // which goes when its last handle closes, as POSIX rename would have it.
    wchar_t aside[64];
    // Process id and tick count, eight hex digits each, make the name distinct. The suffix has 5 +
    // 16 = 21 units, so with the 223 units ParkedName keeps at most, the entry name stays at 244.
    wsprintfW(aside, L".old-%08lx%08lx", GetCurrentProcessId(), GetTickCount());
    // Converted again, because the suffix can push a path over the length threshold: 240 units
    // become 261 and then need the prefix.
    const std::wstring parked = WindowsSystemPath(ParkedName(toPath.Text, aside).c_str());
    if (!MoveFileExW(to, parked.c_str(), MOVEFILE_WRITE_THROUGH)) return Fail();
    if (!MoveFileExW(from, to, MOVEFILE_WRITE_THROUGH)) {
        // The move back would overwrite the error, and the caller needs the reason why the new
        // file could not be placed.
        const DWORD moveError = GetLastError();
        MoveFileExW(parked.c_str(), to, MOVEFILE_WRITE_THROUGH);
        SetLastError(moveError);
        return Fail();
    }
    // The result is not checked: the new file is already in place, so the rename has succeeded
    // even if the parked one remains.
    DeleteFileW(parked.c_str());
    return 0;
}

// The folder descriptors and the flags are ignored, so it acts as a no-replace rename whatever
// flags are passed. An existing target gives EEXIST, and since copying is not allowed, a move to
// another volume gives EXDEV.
int renameat2(int, const wchar_t* from, int, const wchar_t* to, unsigned) {
    // Without MOVEFILE_REPLACE_EXISTING an existing target is refused.
    return MoveFileExW(TSystemPath(from).c_str(), TSystemPath(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : Fail();
}

// Only the owner's write bit has a counterpart: 0444 sets the read-only attribute, 0644 clears it.
// The other attributes, such as hidden, are carried over because SetFileAttributesW replaces the
// whole set.
int chmod(const wchar_t* name, unsigned mode) {
    const TSystemPath path(name);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
    const DWORD wanted =
        (mode & _S_IWRITE) ? (attributes & ~FILE_ATTRIBUTE_READONLY) : (attributes | FILE_ATTRIBUTE_READONLY);
    return SetFileAttributesW(path.c_str(), wanted) ? 0 : Fail();
}

// Tests existence and, for the write bit (2), the read-only attribute. Access control lists are
// not consulted, so opening the file can still fail after a 0 from here.
int access(const wchar_t* name, int mode) {
    const DWORD attributes = GetFileAttributesW(TSystemPath(name).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Fail();
    if ((mode & 2) && (attributes & FILE_ATTRIBUTE_READONLY)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

int utimensat(int, const wchar_t* name, const timespec times[2], int) {
    const HANDLE h = CreateFileW(TSystemPath(name).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail();
    // times[1] is the modification time. The access time in times[0] is not applied, and the two
    // null pointers below leave the file's creation and access times alone.
    const FILETIME written = ToFiletime(times[1]);
    const BOOL ok = SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
    return ok ? 0 : Fail();
}

// Writes the chosen name into the caller's pattern, so the buffer must be writable and holds the
// name of the created file afterwards. The flags argument is ignored.
int mkostemp(wchar_t* pattern, int) {
    const std::size_t length = wcslen(pattern);
    // The length is tested first, so that the pointer to the last six characters cannot lie before
    // the buffer.
    if (length < 6 || wcscmp(pattern + length - 6, L"XXXXXX") != 0) {
        errno = EINVAL;
        return -1;
    }
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    uint64_t seed = GetTickCount64() ^ (static_cast<uint64_t>(GetCurrentProcessId()) << 20);
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        // Each attempt mixes the performance counter into a linear congruential step, so a retry
        // gets another name even if the counter has not moved.
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL + static_cast<uint64_t>(counter.QuadPart);
        uint64_t r = seed;
        // Writes the number in base 36, lowest digit first: r = 37 gives "110000". Six digits
        // allow 36^6, about 2.2 billion names.
        for (std::size_t i = length - 6; i < length; ++i, r /= 36) pattern[i] = digits[r % 36];
        // _O_EXCL makes creation itself the test for a free name, so two processes cannot both get
        // the same file. Only EEXIST leads to another attempt; any other error would meet the next
        // name as well.
        const int fd = open(pattern, _O_RDWR | _O_CREAT | _O_EXCL, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Seeks and then reads, so unlike the POSIX call it moves the descriptor's position, and threads
// sharing a descriptor have to take turns. At most 1 GiB (0x40000000) is read at a time because
// _read takes a 32-bit count; a larger request returns short and the caller continues from there.
int64_t pread(int fd, void* buffer, size_t count, int64_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _read(fd, buffer, static_cast<unsigned>(count > 0x40000000u ? 0x40000000u : count));
}

// Same seek and same limit as pread: the return value, not count, says how much was written.
int64_t pwrite(int fd, const void* buffer, size_t count, int64_t offset) {
    if (_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
    return _write(fd, buffer, static_cast<unsigned>(count > 0x40000000u ? 0x40000000u : count));
}

int fsync(int fd) { return _commit(fd); }

int windows_ftruncate(int fd, int64_t size) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE || size < 0) {
        errno = h == INVALID_HANDLE_VALUE ? EBADF : EINVAL;
        return -1;
    }
    // The end is moved, nothing is written: a file grows by a hole, as on
    // POSIX. The position is the caller's again afterwards.
    LARGE_INTEGER position{}, end{};
    end.QuadPart = size;
    // Moving by zero from the current position only reads it, so that it can be restored below.
    if (!SetFilePointerEx(h, LARGE_INTEGER{}, &position, FILE_CURRENT)) return Fail();
    const BOOL ok = SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    // Taken before the position is restored, as that call may change the last error.
    const DWORD error = GetLastError();
    SetFilePointerEx(h, position, nullptr, FILE_BEGIN);
    if (ok) return 0;
    SetLastError(error);
    return Fail();
}

// --- folder listings ---------------------------------------------------------

struct DIR {
    HANDLE Find = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW Data{};
    // FindFirstFileExW opens the search and delivers the first entry in one call, so that entry
    // has to be kept for the first readdir.
    bool Pending = true;  // Data holds an entry not yet handed out
    struct dirent Entry{};
};

// A search needs a pattern, so "C:\Music" becomes "C:\Music\*" and an empty name lists the current
// folder. The basic info level leaves out the short 8.3 names.
DIR* opendir(const wchar_t* name) {
    std::wstring pattern = name ? name : L"";
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    auto* dir = new DIR;
    dir->Find = FindFirstFileExW(TSystemPath(pattern.c_str()).c_str(), FindExInfoBasic, &dir->Data,
                                 FindExSearchNameMatch, nullptr, 0);
    if (dir->Find == INVALID_HANDLE_VALUE) {
        // Freeing the object may change the last error, so it is kept across the delete for Fail.
        const DWORD error = GetLastError();
        delete dir;
        SetLastError(error);
        Fail();
        return nullptr;
    }
    return dir;
}

// Returns nullptr at the end with errno untouched. The entry lives inside DIR: the next readdir
// overwrites it and closedir frees it, so a caller copies a name it wants to keep.
struct dirent* readdir(DIR* dir) {
    if (!dir) {
        errno = EBADF;
        return nullptr;
    }
    if (!dir->Pending && !FindNextFileW(dir->Find, &dir->Data)) return nullptr;
    dir->Pending = false;
    // wcscpy has no bound of its own; equal array sizes guarantee that the name and its terminator
    // fit.
    static_assert(sizeof dir->Entry.d_name == sizeof dir->Data.cFileName);
    wcscpy(dir->Entry.d_name, dir->Data.cFileName);
    return &dir->Entry;
}

int closedir(DIR* dir) {
    if (!dir) return 0;
    if (dir->Find != INVALID_HANDLE_VALUE) FindClose(dir->Find);
    delete dir;
    return 0;
}

// --- text services -----------------------------------------------------------

struct UConverter {
    // The whole state of a converter. No partial character is carried from one call to the next,
    // so each call must be given complete text.
    UINT CodePage;
};

// Accepts only "windows-" followed by digits: "windows-1251" gives 1251. A null name, another
// prefix, no digits or a stray character such as a minus sign leaves 0 and is refused.
UConverter* ucnv_open(const char* name, UErrorCode* err) {
    const std::string n(name ? name : "");
    const std::string prefix = "windows-";
    UINT cp = 0;
    if (n.compare(0, prefix.size(), prefix) == 0) {
        // The bound on cp ends a long row of digits before the number can overflow; the value
        // stays below 1000000.
        for (size_t i = prefix.size(); i < n.size() && cp < 100000; ++i) {
            if (n[i] < '0' || n[i] > '9') {
                cp = 0;
                break;
            }
            cp = cp * 10 + static_cast<UINT>(n[i] - '0');
        }
    }
    // 0 has to be refused here, since to Windows it means the system's current ANSI page and not
    // an error.
    if (cp == 0 || !IsValidCodePage(cp)) {
        *err = U_ILLEGAL_ARGUMENT_ERROR;
        return nullptr;
    }
    return new UConverter{cp};
}

void ucnv_close(UConverter* conv) { delete conv; }

void ucnv_setSubstChars(UConverter*, const char*, int8_t, UErrorCode*) {}  // "?" is the system's default too

int32_t ucnv_toUChars(UConverter* conv, UChar* dest, int32_t destCapacity, const char* src, int32_t srcLength,
                      UErrorCode* err) {
    // The system call treats a length of 0 as an error, while for ICU's callers empty text is a
    // success with no output.
    if (srcLength == 0) return 0;
    const int n = MultiByteToWideChar(conv->CodePage, 0, src, srcLength, reinterpret_cast<wchar_t*>(dest),
                                      destCapacity);
    // Any failure is reported under this one code, so callers may test for failure but not draw
    // the cause from it.
    if (n <= 0) *err = U_BUFFER_OVERFLOW_ERROR;
    return n;
}

// The explicit length means no terminator is expected or written; the return value is the only
// measure of the output. The two null arguments choose the system's default character for what the
// page cannot hold.
int32_t ucnv_fromUChars(UConverter* conv, char* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                        UErrorCode* err) {
    if (srcLength == 0) return 0;
    const int n = WideCharToMultiByte(conv->CodePage, 0, reinterpret_cast<const wchar_t*>(src), srcLength, dest,
                                      destCapacity, nullptr, nullptr);
    if (n <= 0) *err = U_BUFFER_OVERFLOW_ERROR;
    return n;
}

namespace {
// Shared by u_strToUpper and u_strToLower, which ignore their locale argument: the invariant
// locale keeps the result the same whatever the user's language is.
int32_t MapCase(DWORD how, UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength,
                UErrorCode* err) {
    if (srcLength == 0) return 0;
    const int n = LCMapStringEx(LOCALE_NAME_INVARIANT, how, reinterpret_cast<const wchar_t*>(src), srcLength,
                                reinterpret_cast<wchar_t*>(dest), destCapacity, nullptr, nullptr, 0);
    if (n <= 0) *err = U_BUFFER_OVERFLOW_ERROR;
    return n;
}
}  // namespace

int32_t u_strToUpper(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char*,
                     UErrorCode* err) {
    return MapCase(LCMAP_UPPERCASE, dest, destCapacity, src, srcLength, err);
}

int32_t u_strToLower(UChar* dest, int32_t destCapacity, const UChar* src, int32_t srcLength, const char*,
                     UErrorCode* err) {
    return MapCase(LCMAP_LOWERCASE, dest, destCapacity, src, srcLength, err);
}

int32_t u_strCaseCompare(const UChar* a, int32_t aLength, const UChar* b, int32_t bLength, uint32_t, UErrorCode*) {
    const int r = CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a), aLength,
                                       reinterpret_cast<const wchar_t*>(b), bLength, TRUE);
    // The system call returns 1, 2 or 3 and 0 for failure, which is turned into -1, 0 or 1. A
    // failure ends up as 1, so it reads as "different" though no error is set.
    return r == CSTR_EQUAL ? 0 : (r == CSTR_LESS_THAN ? -1 : 1);
}

// Answers only whether the character is a decimal digit; every other category comes back as 0.
// Values above 0xFFFF are refused because GetStringTypeW looks at single 16-bit units.
int8_t u_charType(int32_t c) {
    if (c < 0 || c > 0xFFFF) return 0;
    const wchar_t ch = static_cast<wchar_t>(c);
    WORD type = 0;
    return (GetStringTypeW(CT_CTYPE1, &ch, 1, &type) && (type & C1_DIGIT)) ? U_DECIMAL_DIGIT_NUMBER : 0;
}

// The lock works between callers that use this same function, since all of them must meet on the
// same byte. Without LOCK_EX the lock is shared, and without LOCK_NB the call waits until it is
// granted.
int flock(int fd, int operation) {
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    if (h == INVALID_HANDLE_VALUE) {
        errno = EBADF;
        return -1;
    }
    // One byte far beyond any file's end stands for the whole file: a lock
    // on Windows keeps others from reading and writing the bytes it covers.
    OVERLAPPED at{};
    // The two halves form the offset 0xFFFFFFFFFFFFFFFE; with a length of 1 the range still ends
    // within 64 bits.
    at.Offset = 0xFFFFFFFE;
    at.OffsetHigh = 0xFFFFFFFF;
    if (operation & LOCK_UN) {
        if (UnlockFileEx(h, 0, 1, 0, &at)) return 0;
        errno = EINVAL;
        return -1;
    }
    DWORD flags = (operation & LOCK_EX) ? LOCKFILE_EXCLUSIVE_LOCK : 0;
    if (operation & LOCK_NB) flags |= LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(h, flags, 0, 1, 0, &at)) return 0;
    const DWORD error = GetLastError();
    // A lock held by someone else is reported as EWOULDBLOCK, so a caller using LOCK_NB can tell
    // "busy" from a real failure.
    errno = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : ErrnoOf(error);
    return -1;
}
