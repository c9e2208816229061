#include "support/TestSupport.h"

#include "support/ReadCounter.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>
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

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    fs::path root = base && *base ? fs::path(base) : fs::temp_directory_path();
    fs::create_directories(root);
    std::string pattern = (root / "corvanel-test-XXXXXX").string();
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    FPath = buf.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // Read-only files and folders may have been made by a test.
    for (auto& e : fs::recursive_directory_iterator(FPath, ec))
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FPath, ec);
}

TempCopy::TempCopy(const std::string& fixtureName) {
    FPath = FDir.Path() / fs::path(fixtureName).filename();
    fs::copy_file(FixturePath(fixtureName), FPath);
}

TempCopy::TempCopy(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    FPath = FDir.Path() / name;
    WriteFileBytes(FPath, bytes);
}

std::vector<std::uint8_t> ReadFileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> BytesOf(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

std::vector<std::uint8_t> FakeAudio(std::size_t n) {
    std::vector<std::uint8_t> b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(0x80 | ((i * 37) & 0x7F));
    return b;
}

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
    uLongf n = compressBound(static_cast<uLong>(in.size()));
    std::vector<std::uint8_t> out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 9), Z_OK);
    out.resize(n);
    return out;
}

std::vector<std::string> ListFolder(const fs::path& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

FailingStream::FailingStream(TStream& inner, int operationsBeforeFailure, bool failReads)
    : FInner(inner), FBudget(operationsBeforeFailure), FFailReads(failReads) {}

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

std::int64_t FailingStream::Seek(std::int64_t offset, TSeekOrigin origin) { return FInner.Seek(offset, origin); }

void FailingStream::SetSize(std::int64_t newSize) {
    Spend(false);
    FInner.SetSize(newSize);
}

std::uint64_t BytesReadSoFar() { return ReadChars(); }

std::string ShellQuote(const std::string& arg) {
    std::string out = "'";
    for (char c : arg) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string RunCommand(const std::string& commandLine, int* status) {
    std::string out;
    // The tools read nothing from the test's own input: ffmpeg takes keys
    // from it, and stray bytes there once stopped a conversion.
    const std::string withoutInput = "exec </dev/null; " + commandLine;
    FILE* p = ::popen(withoutInput.c_str(), "r");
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

std::string RunPython(const std::string& script, const std::vector<std::string>& args, int* status) {
    std::string cmd = "/usr/bin/python3 -c " + ShellQuote(script);
    for (const auto& a : args) cmd += " " + ShellQuote(a);
    return RunCommand(cmd, status);
}

std::string RunMutagen(const std::string& script, const std::filesystem::path& file) {
    int status = -1;
    const std::string out = RunPython(script, {file.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

std::string MutagenFrameValues(const std::filesystem::path& file) {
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
    const std::string out = RunCommand(
        "ffprobe -v error -show_entries format_tags -of default=noprint_wrappers=1 " + ShellQuote(file.string()) + " 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    return out;
}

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

bool ToolAvailable(const std::string& program) {
    int status = 0;
    RunCommand("command -v " + ShellQuote(program) + " >/dev/null 2>&1", &status);
    return status == 0;
}

}  // namespace testsupport
