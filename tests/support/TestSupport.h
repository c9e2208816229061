// Shared helpers for the tests: fixture paths, temporary folders and copies,
// a stream that fails on purpose, and calls to the independent oracle tools.
#pragma once

#include "platform/rtl/Stream.h"
#include "platform/rtl/Text.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TTags;

namespace testsupport {

std::filesystem::path FixturePath(const std::string& name);

// A unique folder under the system temporary folder, removed with its contents.
class TempDir {
public:
    // EveryUser: under a folder that every user can reach (each folder above
    // it searchable by all), for files that a child running as another user
    // opens; a test's TMPDIR may lie in a home that only its owner can enter.
    enum TReach { ThisUser, EveryUser };
    explicit TempDir(TReach reach = ThisUser);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& Path() const { return FPath; }
    std::filesystem::path operator/(const std::string& name) const { return FPath / name; }

private:
    std::filesystem::path FPath;
};

// A fixture copied into its own temporary folder, so tests can run in parallel.
class TempCopy {
public:
    explicit TempCopy(const std::string& fixtureName);
    // A file of the given bytes (under the given name).
    TempCopy(const std::string& name, const std::vector<std::uint8_t>& bytes);
    const std::filesystem::path& Path() const { return FPath; }
    std::string Str() const { return FPath.string(); }

private:
    TempDir FDir;
    std::filesystem::path FPath;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> BytesOf(std::string_view text);
// n bytes of stand-in audio that never spell "TAG", "LYRICS..." or "APETAGEX".
std::vector<std::uint8_t> FakeAudio(std::size_t n);
// n bytes that do not repeat within 251 (i * 7 + i / 251, cut to a byte).
std::vector<std::uint8_t> SequenceBytes(std::size_t n);
// The parts joined in order.
std::vector<std::uint8_t> Concat(std::initializer_list<std::vector<std::uint8_t>> parts);
// Two loads gave the same items (names and values, in order) and, with
// pictures too, the same picture bytes.
void ExpectSameItems(const TTags& a, const TTags& b);
void ExpectSameItemsAndPictures(const TTags& a, const TTags& b);
// The bytes compressed with zlib at its best level (compressed ID3v2 frames).
std::vector<std::uint8_t> Zlib(const std::vector<std::uint8_t>& in);
// Files in a folder (names only, sorted).
std::vector<std::string> ListFolder(const std::filesystem::path& dir);

// Wraps a stream and throws EWriteError/EReadError once a budget of
// operations (reads, writes, seeks, size changes) is used up.
class FailingStream : public TStream {
public:
    FailingStream(TStream& inner, int operationsBeforeFailure, bool failReads = false);
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t GetSize() override { return FInner.Size(); }
    void SetSize(std::int64_t newSize) override;
    bool Failed() const { return FFailed; }
    int OperationsUsed() const { return FUsed; }

private:
    void Spend(bool isRead);
    TStream& FInner;
    int FBudget;
    bool FFailReads;
    int FUsed = 0;
    bool FFailed = false;
};

// Passes everything to another stream and counts the reads and the bytes
// they delivered.
class CountingStream : public TStream {
public:
    explicit CountingStream(TStream& inner) : FInner(inner) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = FInner.Read(buffer, count);
        ++Reads;
        BytesRead += n;
        return n;
    }
    std::int64_t Write(const void* buffer, std::int64_t count) override { return FInner.Write(buffer, count); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return FInner.Seek(offset, origin); }
    std::int64_t GetSize() override { return FInner.Size(); }
    void SetSize(std::int64_t newSize) override { FInner.SetSize(newSize); }
    int Reads = 0;
    std::int64_t BytesRead = 0;

private:
    TStream& FInner;
};

// What checks run by RunUnprivileged or RunWithoutWriteAccess found: a bit
// mask of the checks that went wrong (-1: an exception escaped them, or the
// child ended abnormally), or why they could not run here.
struct TCheckRun {
    int Failures = 0;
    std::string SkipReason;
};
// The user and group id root's child drops to in RunUnprivileged (nobody,
// nogroup): a test can give a file to that group.
inline constexpr unsigned UnprivilegedId = 65534;
// Runs `checks` (0 when all held, else a bit mask of those that failed)
// without root's rights: in this process when it has none, and as root in a
// child that drops to user and group nobody. That child reaches only files
// under a folder that every user can reach (TempDir(TempDir::EveryUser)).
TCheckRun RunUnprivileged(const std::function<int()>& checks);
// Runs `checks` as a process that may write the folder of `file` but not
// the file: the file gets mode 0444 for a user, and mode 0644 with its
// folder 0777 for root, whose checks then run in a child that drops to
// nobody (root itself may write any file).
TCheckRun RunWithoutWriteAccess(const std::filesystem::path& file, const std::function<int()>& checks);

// Runs a command line and returns its standard output; exit status in *status.
std::string RunCommand(const std::string& commandLine, int* status = nullptr);
// Runs /usr/bin/python3 with a script that receives args as sys.argv[1:].
std::string RunPython(const std::string& script, const std::vector<std::string>& args, int* status = nullptr);
// Runs a mutagen script with the file as its argument; a failing script is a
// test failure. Returns the script's output.
std::string RunMutagen(const std::string& script, const std::filesystem::path& file);
// "frame=value" lines of the file's ID3v2 frames as mutagen reads them, sorted
// by frame (the MIME type for pictures); empty when the file has no tag.
std::string MutagenFrameValues(const std::filesystem::path& file);
// One line per ID3v2 frame (no ID3v1 field) as mutagen reads it, sorted, after a first line
// "version=2.n"; pictures as mime|type|desc|md5 of the data, a popularimeter
// with its counter. asStored: the frames as the file holds them, without
// mutagen's translation to ID3v2.4 (TYER and TDAT stay apart).
std::vector<std::string> MutagenID3Frames(const std::filesystem::path& file, bool asStored = false);
// "TAG:key=value" lines of the file's tags as ffprobe reads them, followed by
// what ffprobe reports on its error stream (a frame it cannot read shows as a
// line "[reader @ 0x...] ...").
std::string FfprobeFormatTags(const std::filesystem::path& file);
// The checksum lines of the file's audio packets (ffmpeg framemd5, without
// its header): equal before and after a save when the audio is untouched.
std::string AudioFrameChecksums(const std::filesystem::path& file);
// The same without each packet's side data (which carries an Ogg stream's
// comment header, say): the checksums of the audio alone.
std::string AudioPacketChecksums(const std::filesystem::path& file);
// Single-quotes an argument for the shell.
std::string ShellQuote(const std::string& arg);
bool ToolAvailable(const std::string& program);
// Bytes that this process's read calls have returned so far (/proc/self/io).
std::uint64_t BytesReadSoFar();

}  // namespace testsupport
