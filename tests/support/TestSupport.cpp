/*
 * Gives the tests temporary folders and files, byte patterns, comparisons of tag sets, a stream
 * that fails on cue, and ways to run checks without root's rights or to ask outside tools about a
 * file. The tool helpers build on each other: the Mutagen ones call RunPython, which like the
 * ffmpeg ones goes through RunCommand, with ShellQuote guarding the arguments.
 * RunWithoutWriteAccess sets permissions and then hands over to RunUnprivileged. As root it needs
 * a folder that other users can reach, which is what TempDir's EveryUser choice provides.
 */
#include "support/TestSupport.h"

#include "support/ReadCounter.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace testsupport {

fs::path FixturePath(const std::string& name) { return fs::path(CORVANEL_FIXTURES_DIR) / name; }

namespace {

// Every folder from the file system's root down to this one may be searched
// by every user.
bool EveryUserCanReach(const fs::path& folder) {
    std::error_code ec;
    // Made absolute first, because the parents of a relative path end in an empty path and never
    // reach the root.
    fs::path p = fs::absolute(folder, ec);
    if (ec) return false;
    for (;; p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || !(st.st_mode & S_IXOTH)) return false;
        // Tested after the stat, so the root folder has to pass the check as well.
        if (p == p.root_path()) return true;
    }
}

// TMPDIR wins when it is set and not empty. The shared folders are tried only when every user must
// reach the result and the first choice lies behind a closed folder.
fs::path TempRoot(TempDir::TReach reach) {
    const char* base = std::getenv("TMPDIR");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    // TMPDIR may name a folder that does not exist yet.
    fs::create_directories(root);
    if (reach == TempDir::ThisUser || EveryUserCanReach(root)) return root;
    for (const char* shared : {"/tmp", "/var/tmp", "/dev/shm"})
        if (EveryUserCanReach(shared) && ::access(shared, W_OK | X_OK) == 0) return shared;
    throw std::runtime_error("no temporary folder that every user can reach");
}

}  // namespace

TempDir::TempDir(TReach reach) {
    const fs::path root = TempRoot(reach);
    std::string pattern = (root / "corvanel-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer with a
    // terminating zero. The new folder is open to its owner alone, whatever the reach;
    // RunWithoutWriteAccess opens a file's folder to others when it runs as root.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    FPath = buf.data();
}

TempDir::~TempDir() {
    // The owner's rights are restored before removal, since entries cannot be deleted from a
    // folder without write permission. The iterator enters a folder only on its next step, after
    // the loop body has made it accessible.
    std::error_code ec;
    // Read-only files and folders may have been made by a test.
    for (auto& e : fs::recursive_directory_iterator(FPath, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

TempCopy::TempCopy(const std::string& fixtureName) {
    // Only the last part of the name is kept: "a/b.mp3" becomes "b.mp3", because the temporary
    // folder has no subfolders to copy into.
    FPath = FDir.Path() / fs::path(fixtureName).filename();
    fs::copy_file(FixturePath(fixtureName), FPath);
}

TempCopy::TempCopy(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    FPath = FDir.Path() / name;
    WriteFileBytes(FPath, bytes);
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> BytesOf(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// The top bit is set in each byte, so no ASCII marker can turn up by chance. The values start
// 0x80, 0xA5, 0xCA and repeat after 128 bytes.
std::vector<std::uint8_t> FakeAudio(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x80 | ((i * 37) & 0x7F));
    return b;
}

// The i / 251 term shifts the pattern as it goes: byte 0 is 0, but byte 256 is 1 (1792 + 1, modulo
// 256). A block that lands 256 bytes off therefore shows up in a comparison.
std::vector<std::uint8_t> SequenceBytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return v;
}

std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Order counts, as items are compared by index. The ASSERT keeps the loop from running past the
// shorter list, but it leaves only this function, so the caller carries on.
void ExpectSameItems(const TTags& a, const TTags& b) {
    ASSERT_EQ(a.Tags.size(), b.Tags.size());
    for (std::size_t i = 0; i < a.Tags.size(); ++i) {
        EXPECT_EQ(a.Tags[i]->Name, b.Tags[i]->Name);
        EXPECT_EQ(a.Tags[i]->Value, b.Tags[i]->Value);
    }
}

void ExpectSameItemsAndPictures(const TTags& a, const TTags& b) {
    ExpectSameItems(a, b);
    ASSERT_EQ(a.CoverArts.size(), b.CoverArts.size());
    for (std::size_t i = 0; i < a.CoverArts.size(); ++i)
        EXPECT_EQ(a.CoverArts[i]->Stream.Bytes(), b.CoverArts[i]->Stream.Bytes());
}

std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& in) {
    // compressBound gives the largest size the result can have; compress2 then puts the real
    // length in n, and the buffer is cut to it.
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

// Names only, subfolders included but not entered, and sorted because the directory order is
// unspecified.
std::vector<std::string> ListFolder(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FailingStream::FailingStream(TStream& inner, int operationsBeforeFailure, bool failReads)
    : FInner(inner), FBudget(operationsBeforeFailure), FFailReads(failReads) {}

// Called before the inner stream is touched, so a failing operation changes nothing there. With a
// budget of 2, two operations pass and the third throws; FUsed then stays at the budget, so later
// ones fail too. Reads are neither counted nor failed unless FFailReads is set.
void FailingStream::Spend(bool isRead) {
    if (isRead && !FFailReads) return;
    if (FUsed >= FBudget) {
        FFailed = true;
        if (isRead) throw EReadError("injected read failure");
        throw EWriteError("injected write failure");
    }
    ++FUsed;
}

std::int64_t FailingStream::Read(void* buffer, std::int64_t count) {
    Spend(true);
    return FInner.Read(buffer, count);
}

std::int64_t FailingStream::Write(const void* buffer, std::int64_t count) {
    Spend(false);
    return FInner.Write(buffer, count);
}

// Seeks cost nothing from the budget.
std::int64_t FailingStream::Seek(std::int64_t offset, TSeekOrigin origin) { return FInner.Seek(offset, origin); }

void FailingStream::SetSize(std::int64_t newSize) {
    // A resize counts as a write and fails with the same error.
    Spend(false);
    FInner.SetSize(newSize);
}

std::uint64_t BytesReadSoFar() { return ReadChars(); }

// Root passes permission checks regardless of the mode bits, so as root the checks run in a forked
// child that becomes an ordinary user. The result holds the number of failures, or -1 when the
// checks threw or the child broke down, and a reason text when they could not run at all. Being in
// a child, the checks cannot change the caller's variables, and GoogleTest failures recorded there
// do not reach the parent: only the returned count does.
TCheckRun RunUnprivileged(const std::function<int()>& checks) {
    if (::geteuid() != 0) {
        try {
            return {checks(), {}};
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the checks threw: " << e.what();
            return {-1, {}};
        }
    }
    // Kept apart from exit codes 0 (count sent) and 1 (count not sent).
    constexpr int kCannotDrop = 2;
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(pipeFds[0]);
        // The groups go first, because after setuid the process no longer has the right to change
        // them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(UnprivilegedId) != 0 || ::setuid(UnprivilegedId) != 0)
            ::_exit(kCannotDrop);
        // Stays -1 when the checks throw, and the parent passes that on.
        int failures = -1;
        try {
            failures = checks();
        } catch (...) {
        }
        // The child leaves through _exit, which runs no destructors or exit handlers. Otherwise
        // its copies of the test's objects would clean up, for example by deleting temporary
        // folders the parent still uses.
        const bool sent = ::write(pipeFds[1], &failures, sizeof failures) == sizeof failures;
        ::_exit(sent ? 0 : 1);
    }
    ::close(pipeFds[1]);
    int failures = -1;
    // The parent has closed its own write end, so a child that dies before writing produces an end
    // of file here instead of an endless wait.
    const bool received = ::read(pipeFds[0], &failures, sizeof failures) == sizeof failures;
    ::close(pipeFds[0]);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) throw std::runtime_error("waitpid failed");
    if (WIFEXITED(status) && WEXITSTATUS(status) == kCannotDrop)
        return {0, "root here may not become another user (setuid refused), and the checks need one"};
    // Also covers a child ended by a signal, for which WIFEXITED is false.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !received) return {-1, {}};
    return {failures, {}};
}

// Arranges a file that the checks may read but not write, in a folder they may write. The modes
// are not put back afterwards.
TCheckRun RunWithoutWriteAccess(const fs::path& file, const std::function<int()>& checks) {
    // A bare name such as "a.mp3" has no parent path and lies in the current folder.
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    const bool root = ::geteuid() == 0;
    if (root && ::chmod(folder.c_str(), 0777) != 0) throw std::runtime_error("chmod failed on " + folder.string());
    // As root, 0644 is enough because the child is neither the owner nor in the group. Otherwise
    // the checks run as the owner, who must lose the write bit too.
    if (::chmod(file.c_str(), root ? 0644 : 0444) != 0) throw std::runtime_error("chmod failed on " + file.string());
    if (root && !EveryUserCanReach(folder))
        throw std::logic_error("a child dropped to nobody cannot reach " + folder.string() +
                               ": use TempDir(TempDir::EveryUser)");
    if (!root && ::access(folder.c_str(), W_OK) != 0)
        throw std::logic_error("the checks need a folder the process may write");
    return RunUnprivileged(checks);
}

// A single quote cannot appear inside single quotes, so the quoting is closed, an escaped quote
// added, and the quoting opened again: it's becomes 'it'\''s'.
std::string ShellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// Returns what the command prints to standard output; callers add 2>&1 to get its errors as well.
// The line goes to the shell as it is, so callers quote their arguments. The status, if asked for,
// is the exit code, or -1 when the shell could not be started or did not exit normally.
std::string RunCommand(const std::string& commandLine, int* status) {
    std::string out;
    // The tools read nothing from the test's own input: ffmpeg takes keys
    // from it, and stray bytes there once stopped a conversion. They print
    // UTF-8 whatever the caller's locale (in the C locale metaflac and
    // vorbiscomment print '?' for every character beyond ASCII).
    const std::string command = "exec </dev/null; export LC_ALL=C.UTF-8; " + commandLine;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf;
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int rc = ::pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

// The script finds the arguments from sys.argv[1] on, in the order given.
std::string RunPython(const std::string& script, const std::vector<std::string>& args, int* status) {
    std::string cmd = "/usr/bin/python3 -c " + ShellQuote(script);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    return RunCommand(cmd, status);
}

// A failing script marks the calling test as failed but does not stop it, and the output is still
// returned.
std::string RunMutagen(const std::string& script, const std::filesystem::path& file) {
    int status = -1;
    const std::string out = RunPython(script, {file.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

std::string MutagenFrameValues(const std::filesystem::path& file) {
    // Prints one line per frame, sorted by key. The key is cut at its first colon, so frames that
    // differ only in their description share a name, and only the first text value is shown.
    return RunPython(
        "import sys, mutagen.mp3\n"
        "f = mutagen.mp3.MP3(sys.argv[1])\n"
        "tags = f.tags or {}\n"
        "for k in sorted(tags.keys()):\n"
        "    v = tags[k]\n"
        "    print(k.split(':')[0] + '=' + (str(v.text[0]) if hasattr(v, 'text') else v.mime))\n",
        {file.string()});
}

std::vector<std::string> MutagenID3Frames(const std::filesystem::path& file, bool asStored) {
    // Describes each frame on one line: breaks in comments and lyrics are escaped, because the
    // output is split into lines below, and pictures appear as an MD5 of their data. With
    // "stored", Mutagen leaves the frames as the file has them instead of translating them to
    // ID3v2.4. The version line is printed before the sorted frames, so it is the first entry.
    static const char* const kDump = R"PY(
import hashlib, sys
from mutagen.id3 import ID3

def text(f):
    return "|".join(str(t) for t in f.text)

def describe(f):
    fid = f.FrameID
    if fid in ("TXXX", "WXXX"):
        return "%s:%s=%s" % (fid, f.desc, f.url if fid == "WXXX" else text(f))
    if fid in ("COMM", "USLT"):
        body = text(f) if fid == "COMM" else f.text
        return "%s:%s:%s=%s" % (fid, f.lang, f.desc, body.replace("\r", "\\r").replace("\n", "\\n"))
    if fid == "APIC":
        return "APIC=%s|%d|%s|%s" % (f.mime, f.type, f.desc, hashlib.md5(f.data).hexdigest())
    if fid == "PCNT":
        return "PCNT=%d" % f.count
    if fid == "POPM":
        return "POPM=%s|%d|%d" % (f.email, f.rating, getattr(f, "count", 0))
    if fid.startswith("W"):
        return fid + "=" + f.url
    if fid == "TIPL":
        return "TIPL=" + "|".join("%s=%s" % (r, p) for r, p in f.people)
    if fid.startswith("T"):
        return fid + "=" + text(f)
    return fid + "=?"

tags = ID3(sys.argv[1], translate=sys.argv[2] != "stored", load_v1=False)
print("version=2.%d" % tags.version[1])
for line in sorted(describe(f) for f in tags.values()):
    print(line)
)PY";
    int status = -1;
    const std::string out = RunPython(kDump, {file.string(), asStored ? "stored" : "translated"}, &status);
    EXPECT_EQ(status, 0) << out;
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string FfprobeFormatTags(const std::filesystem::path& file) {
    int status = -1;
    // Errors are merged into the output so that a failed expectation can show them.
    const std::string out = RunCommand(
        "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + ShellQuote(file.string()) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

// With -c copy the packets are hashed without decoding, so equal results mean the stored audio is
// unchanged. Mapping only the audio streams leaves out cover art, which ffmpeg treats as video.
std::string AudioFrameChecksums(const std::filesystem::path& file) {
    int status = -1;
    const std::string out = RunCommand(
        "ffmpeg -v error -i " + ShellQuote(file.string()) + " -map 0:a -c copy -f framemd5 - 2>/dev/null", &status);
    EXPECT_EQ(status, 0) << out;
    // Only the packet lines: the header describes the input, not its audio.
    std::string packets;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') packets += line + "\n";
    return packets;
}

std::string AudioPacketChecksums(const std::filesystem::path& file) {
    std::string packets;
    std::istringstream in(AudioFrameChecksums(file));
    // Cuts off the side data that ffmpeg lists after ", S=". A line without it stays whole, since
    // find then returns npos.
    for (std::string line; std::getline(in, line);) packets += line.substr(0, line.find(", S=")) + "\n";
    return packets;
}

// command -v is built into the shell, so only its exit status is needed and its output is dropped.
bool ToolAvailable(const std::string& program) {
    int status = 0;
    RunCommand("command -v " + ShellQuote(program) + " >/dev/null 2>&1", &status);
    return status == 0;
}

}  // namespace testsupport
