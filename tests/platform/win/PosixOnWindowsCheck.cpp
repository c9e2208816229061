// The Windows stand-in for POSIX, under Wine, built like the library's own
// sources (PosixOnWindows.h force-included):
//   PosixOnWindowsCheck <empty folder>
// Long names take the "\\?\" form; names beyond ASCII reach the system and
// come back from a listing unchanged; a size beyond 4 GiB is set; a lock
// keeps a second handle out until the first one closes; a file is known by
// its volume and index.
#include <windows.h>

#include <dirent.h>
#include <sys/file.h>

#include "tests/automation/WineCheck.h"

#include <algorithm>
#include <string>
#include <vector>

using winecheck::Check;

namespace {

// Sorted, because readdir promises no order. A missing folder gives the same empty list as an
// empty one, so a caller that must tell them apart has to call opendir itself.
std::vector<std::wstring> Listing(const std::wstring& folder) {
    std::vector<std::wstring> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent* entry = readdir(dir)) {
        const std::wstring name = entry->d_name;
        if (name != L"." && name != L"..") names.push_back(name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// Two parts of 150 characters make a path of 304 with "C:\" and the separator, beyond the classic
// Windows limit of 260.
void SystemPaths() {
    const std::wstring part(150, L'p');
    Check(WindowsSystemPath(L"C:\\music\\a.mp3") == L"C:\\music\\a.mp3", "a short name stays as it is");
    Check(WindowsSystemPath((L"C:\\" + part + L"\\" + part).c_str()) == L"\\\\?\\C:\\" + part + L"\\" + part,
          "a long name gets the prefix");
    // Windows does not resolve slashes or dots in a path that has the prefix, so this must be done
    // before it is added.
    Check(WindowsSystemPath((L"C:/x/../" + part + L"/./" + part).c_str()) == L"\\\\?\\C:\\" + part + L"\\" + part,
          "a long name is made whole first: back slashes, no . or ..");
    Check(WindowsSystemPath((L"\\\\server\\share\\" + part + L"\\" + part).c_str()) ==
              L"\\\\?\\UNC\\server\\share\\" + part + L"\\" + part,
          "a long network name gets the UNC prefix");
    const std::wstring prefixed = L"\\\\?\\C:\\" + part + L"\\" + part;
    Check(WindowsSystemPath(prefixed.c_str()) == prefixed, "a prefixed name stays as it is");
}

// The root must be an absolute path with back slashes, since the prefix is put straight in front
// of it. The steps build on each other: files made early are locked, listed, renamed and removed
// further down.
void NamesLocksAndSizes(const std::wstring& root) {
    // A folder deep enough for names of over 300 characters.
    const std::wstring deep = root + L"\\" + std::wstring(140, L'd') + L"\\" + std::wstring(140, L'e');
    // The prefix is written out here so that the set-up does not depend on the path conversion
    // being tested. CreateDirectoryW fails on a folder that exists, so the root must not hold one
    // from an earlier run.
    Check(CreateDirectoryW((L"\\\\?\\" + root + L"\\" + std::wstring(140, L'd')).c_str(), nullptr) &&
              CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr),
          "the deep folder");
    // The last character before the extension lies outside the BMP and takes two wchar_t units on
    // Windows.
    const std::wstring name = L"caf\u00e9 \u65e5\u672c \U0001D11E.bin";
    const std::wstring file = deep + L"\\" + name;
    Check(file.size() > 300, "the name is over 300 characters");

    const int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    Check(fd >= 0, "open creates the file");
    Check(pwrite(fd, "abc", 3, 0) == 3, "pwrite");
    // This is 5368709127; cut to 32 bits it would become 1073741831, which the size check would
    // notice.
    const int64_t big = (int64_t{5} << 30) + 7;
    Check(ftruncate(fd, big) == 0, "ftruncate beyond 4 GiB");
    struct stat st {};
    Check(fstat(fd, &st) == 0 && st.st_size == big, "the size beyond 4 GiB");
    // Filled with ones so that the zeros checked next must come from the read.
    char tail[4] = {1, 1, 1, 1};
    Check(pread(fd, tail, 4, big - 4) == 4 && tail[0] == 0 && tail[3] == 0, "the grown part reads as zeros");
    Check(ftruncate(fd, 3) == 0 && fstat(fd, &st) == 0 && st.st_size == 3, "ftruncate back");
    struct stat named {};
    // The test for a nonzero index rules out two fields that match only because neither was filled
    // in.
    Check(stat(file.c_str(), &named) == 0 && named.st_ino != 0 && named.st_ino == st.st_ino &&
              named.st_dev == st.st_dev,
          "the name and the handle lead to the same file");

    // A flock lock belongs to the open handle and not to the process, so two handles in one
    // process can compete. LOCK_NB makes the second attempt fail at once instead of waiting for a
    // lock that this same thread holds.
    const int other = open(file.c_str(), O_RDONLY, 0);
    Check(flock(fd, LOCK_EX | LOCK_NB) == 0, "a lock");
    Check(flock(other, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK, "a second handle is kept out");
    char head[3] = {};
    // Windows' own range locks also stop reads of the locked bytes, which POSIX flock does not do.
    Check(pread(other, head, 3, 0) == 3 && head[0] == 'a', "the lock does not keep readers out");
    close(fd);
    Check(flock(other, LOCK_EX | LOCK_NB) == 0, "the lock goes with its handle");
    close(other);

    std::wstring pattern = deep + L"\\." + name + L".tagsave-XXXXXX";
    // The X characters are overwritten in place, so from here on pattern holds the real name of
    // the file.
    const int temp = mkostemp(pattern.data(), 0);
    Check(temp >= 0, "mkostemp");
    close(temp);
    const std::wstring tempName = pattern.substr(deep.size() + 1);
    // The 10 is the leading dot plus the nine characters of ".tagsave-".
    Check(tempName.compare(0, name.size() + 10, L"." + name + L".tagsave-") == 0 &&
              tempName.find(L'X') == std::wstring::npos,
          "the unique name keeps the original's name");
    // The temporary name sorts first because "." comes before "c".
    const std::vector<std::wstring> want = {tempName, name};
    Check(Listing(deep) == want, "the listing gives the names unchanged");
    Check(Listing(deep + L"\\no such folder").empty() && !opendir((deep + L"\\no such folder").c_str()),
          "a missing folder lists nothing");

    const std::wstring renamed = deep + L"\\" + L"\U0001F3B5 renamed.bin";
    Check(rename(pattern.c_str(), renamed.c_str()) == 0, "rename");
    struct stat renamedStat {};
    Check(stat(renamed.c_str(), &renamedStat) == 0 && S_ISREG(renamedStat.st_mode), "stat of the new name");
    Check(renamedStat.st_ino != 0 && renamedStat.st_ino != named.st_ino, "another file is another file");
    // A read-only file is not replaced by a rename, even while it is open.
    Check(chmod(file.c_str(), 0444) == 0, "chmod read-only");
    const int held = open(file.c_str(), O_RDONLY, 0);
    Check(rename(renamed.c_str(), file.c_str()) != 0, "rename over an open read-only file is refused");
    close(held);
    // The refused rename must leave both files in the folder.
    Check(Listing(deep).size() == 2, "nothing moved aside");
    // Write permission comes back first, since Windows does not delete a read-only file.
    Check(chmod(file.c_str(), 0666) == 0 && unlink(file.c_str()) == 0 && unlink(renamed.c_str()) == 0, "unlink");
    Check(Listing(deep).empty(), "the folder is empty");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Exit code 2 marks a wrong call, before any check has run.
    if (argc != 2) return 2;
    SystemPaths();
    NamesLocksAndSizes(argv[1]);
    return winecheck::Finish("posix on windows");
}
