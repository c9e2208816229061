// Loads the same files, in one run, three ways: through TTags, through the
// peer library TagLib (linked by this benchmark only) and through the
// system-call floor: the least that any reader of the same facts must do.
// Passes alternate between the three readers; each prints the median of its
// passes in µs per file, its ratio to TagLib and to the floor, and the bytes
// it read per file. The times are the thread's processor time (user and
// system), which other work on a shared machine does not inflate; the median
// wall-clock time is shown beside them.
//
//   bench_load_side_by_side [file count] [passes] [corpus folder]
//
// Without a folder the corpora are generated into a temporary folder that is
// removed at the end; a given folder is filled when empty and kept, so that
// repeated runs skip the generation.
//
// One row per (format, setting). A format joins with a corpus kind in
// make_load_corpus.py, a peer reader and a floor reader below, and a line in
// Rows().
#include "taglib/core/Tags.h"

#include <attachedpictureframe.h>
#include <id3v2frame.h>
#include <id3v2tag.h>
#include <mpegfile.h>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a reader returns is folded into a checksum so that no work is optimised away.
using TLoadFn = std::function<std::uint64_t(const fs::path&)>;

std::uint64_t ReadChars() {
    std::ifstream io("/proc/self/io");
    std::string key;
    std::uint64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:") return value;
    return 0;
}

// --- TTags ---------------------------------------------------------------

std::uint64_t LoadTTags(const fs::path& p, bool covers) {
    TTags tags;
    tags.ParseCoverArts = covers;
    if (tags.LoadFromFile(p) != 0) throw std::runtime_error("TTags cannot load " + p.string());
    std::uint64_t sum = static_cast<std::uint64_t>(tags.Count());
    for (const auto& t : tags.Tags) sum += t->Value.size();
    for (const auto& c : tags.CoverArts) sum += static_cast<std::uint64_t>(c->Stream.Size()) + c->Stream.Memory()[0];
    return sum;
}

// --- TagLib --------------------------------------------------------------

// Every ID3v2 frame's text, the picture bytes, and average audio properties.
std::uint64_t LoadTagLibMPEG(const fs::path& p, bool covers) {
    TagLib::MPEG::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.ID3v2Tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = 0;
    for (TagLib::ID3v2::Frame* frame : file.ID3v2Tag()->frameList()) {
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            if (covers) {
                const TagLib::ByteVector bytes = picture->picture();
                sum += bytes.size() + static_cast<std::uint8_t>(bytes.data()[0]);
            }
        } else {
            sum += frame->toString().size();
        }
    }
    if (file.audioProperties()) sum += static_cast<std::uint64_t>(file.audioProperties()->lengthInMilliseconds());
    return sum;
}

// --- floor ---------------------------------------------------------------

class TFd {
public:
    explicit TFd(const fs::path& p) : FFd(::open(p.c_str(), O_RDONLY | O_CLOEXEC)) {
        if (FFd < 0) throw std::runtime_error("cannot open " + p.string());
    }
    ~TFd() { ::close(FFd); }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return FFd; }

private:
    int FFd;
};

void PreadAll(int fd, std::uint8_t* out, std::size_t count, off_t at) {
    if (::pread(fd, out, count, at) != static_cast<ssize_t>(count)) throw std::runtime_error("short read");
}

constexpr std::uintptr_t kPage = 4096;

// Some processors copy many times slower when the destination lies less than
// 64 bytes behind the source within a page. The floor places its buffers at
// the source's offset within a page (within `base`, which holds kPage bytes
// more than needed), as a reader that knows this would.
std::uint8_t* AtPageOffset(std::uint8_t* base, std::uintptr_t sourceOffset) {
    const auto at = reinterpret_cast<std::uintptr_t>(base);
    return base + (sourceOffset - at) % kPage;
}

// Open, fstat, read the ID3v2 tag (header, then body), copy the picture once
// into memory of its own, read the last 128 bytes, close. The tag buffer is
// kept between files, as a tight loop would.
std::uint64_t FloorID3v2(const fs::path& p, bool covers) {
    static std::vector<std::uint8_t> storage;
    TFd fd(p);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw std::runtime_error("fstat");
    std::uint8_t header[10];
    PreadAll(fd.Get(), header, 10, 0);
    const std::size_t body = std::size_t(header[6] & 0x7F) << 21 | std::size_t(header[7] & 0x7F) << 14 |
                             std::size_t(header[8] & 0x7F) << 7 | std::size_t(header[9] & 0x7F);
    if (storage.size() < body + kPage) storage.resize(body + kPage);
    std::uint8_t* const tag = AtPageOffset(storage.data(), 10);
    PreadAll(fd.Get(), tag, body, 10);
    std::uint64_t sum = tag[0];
    // Frame headers only, to find the picture: 2.3 sizes are plain, 2.4 syncsafe.
    std::size_t pos = 0;
    while (covers && pos + 10 <= body && tag[pos] != 0) {
        const std::uint8_t* h = tag + pos;
        const std::size_t size = header[3] == 4 ? (std::size_t(h[4] & 0x7F) << 21 | std::size_t(h[5] & 0x7F) << 14 |
                                                    std::size_t(h[6] & 0x7F) << 7 | std::size_t(h[7] & 0x7F))
                                                 : (std::size_t(h[4]) << 24 | std::size_t(h[5]) << 16 |
                                                    std::size_t(h[6]) << 8 | std::size_t(h[7]));
        if (size > body - pos - 10) break;
        if (std::memcmp(h, "APIC", 4) == 0) {
            std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[size + kPage]);
            std::uint8_t* const picture = AtPageOffset(memory.get(), reinterpret_cast<std::uintptr_t>(h + 10));
            std::memcpy(picture, h + 10, size);
            sum += size + picture[size - 1];
        }
        pos += 10 + size;
    }
    std::uint8_t last[128];
    PreadAll(fd.Get(), last, 128, st.st_size - 128);
    return sum + last[0];
}

// --- rows ----------------------------------------------------------------

struct TRow {
    std::string Label;
    std::string CorpusKind;  // make_load_corpus.py kind
    bool Covers;             // TTags.ParseCoverArts, and whether peer and floor touch the picture
    std::function<std::uint64_t(const fs::path&, bool)> Peer;
    std::function<std::uint64_t(const fs::path&, bool)> Floor;
};

std::vector<TRow> Rows() {
    return {
        {"MP3, ID3v2.3 UTF-16, 60 KB cover", "mp3-id3v23", true, LoadTagLibMPEG, FloorID3v2},
        {"MP3, ID3v2.4 UTF-8, 60 KB cover", "mp3-id3v24", true, LoadTagLibMPEG, FloorID3v2},
        {"MP3, ID3v2.3, covers not parsed", "mp3-id3v23", false, LoadTagLibMPEG, FloorID3v2},
    };
}

struct TReader {
    const char* Name;
    TLoadFn Load;
    std::vector<double> Micros;  // per pass, µs of processor time per file
    std::vector<double> Wall;    // per pass, µs of wall-clock time per file
    double BytesRead = 0;        // per file
    std::uint64_t Sum = 0;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double ThreadSeconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void Pass(TReader& reader, const std::vector<fs::path>& files, bool timed) {
    const std::uint64_t before = ReadChars();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = ThreadSeconds();
    for (const auto& p : files) reader.Sum += reader.Load(p);
    const double cpu = ThreadSeconds() - cpuStart;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double n = static_cast<double>(files.size());
    if (!timed) {
        reader.BytesRead = static_cast<double>(ReadChars() - before) / n;
        return;
    }
    reader.Micros.push_back(cpu * 1e6 / n);
    reader.Wall.push_back(seconds * 1e6 / n);
}

std::vector<fs::path> Corpus(const fs::path& root, const std::string& kind, int count) {
    const fs::path dir = root / kind;
    if (!fs::exists(dir) || fs::is_empty(dir)) {
        std::printf("generating %d files of kind %s in %s\n", count, kind.c_str(), dir.c_str());
        std::fflush(stdout);
        const std::string cmd = "/usr/bin/python3 '" CORVANEL_BENCH_DIR "/make_load_corpus.py' '" + kind + "' '" +
                                dir.string() + "' " + std::to_string(count);
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("corpus generation failed: " + cmd);
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    if (static_cast<int>(files.size()) > count) files.resize(static_cast<std::size_t>(count));
    if (files.empty()) throw std::runtime_error("empty corpus " + dir.string());
    return files;
}

void RunRow(const TRow& row, const fs::path& root, int count, int passes) {
    const auto files = Corpus(root, row.CorpusKind, count);
    const bool covers = row.Covers;
    std::vector<TReader> readers{
        {"TTags", [covers](const fs::path& p) { return LoadTTags(p, covers); }, {}, {}, 0, 0},
        {"TagLib", [&row, covers](const fs::path& p) { return row.Peer(p, covers); }, {}, {}, 0, 0},
        {"floor", [&row, covers](const fs::path& p) { return row.Floor(p, covers); }, {}, {}, 0, 0},
    };
    // An untimed pass each warms the page cache and counts the bytes read.
    for (auto& r : readers) Pass(r, files, false);
    // Alternating passes: the order turns each time, so no reader always
    // follows the same one.
    for (int pass = 0; pass < passes; ++pass)
        for (std::size_t k = 0; k < readers.size(); ++k) Pass(readers[(k + pass) % readers.size()], files, true);

    const double peer = Median(readers[1].Micros);
    const double floor = Median(readers[2].Micros);
    std::printf("\n%s (%zu files, median of %d passes)\n", row.Label.c_str(), files.size(), passes);
    std::printf("  %-7s %10s %14s %12s %16s %14s\n", "reader", "us/file", "TagLib/this", "this/floor", "bytes read/file",
                "wall us/file");
    for (const auto& r : readers) {
        const double us = Median(r.Micros);
        std::printf("  %-7s %10.1f %13.2fx %11.2fx %16.0f %14.1f\n", r.Name, us, peer / us, us / floor, r.BytesRead,
                    Median(r.Wall));
    }
    const double ours = Median(readers[0].Micros);
    std::printf("  TTags: %.2fx the floor (target <= 1.5x), %.2fx faster than TagLib (target >= 2.5x)\n",
                ours / floor, peer / ours);
    std::uint64_t sum = 0;
    for (const auto& r : readers) sum += r.Sum;
    if (sum == 42) std::printf(" ");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
        const int passes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
        const bool temporary = argc <= 3;
        const fs::path root = temporary ? fs::temp_directory_path() / ("corvanel_load_side_" + std::to_string(::getpid()))
                                        : fs::path(argv[3]);
        fs::create_directories(root);
        try {
            for (const auto& row : Rows()) RunRow(row, root, count, passes);
        } catch (...) {
            if (temporary) fs::remove_all(root);
            throw;
        }
        if (temporary) fs::remove_all(root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_load_side_by_side: " << e.what() << "\n";
        return 1;
    }
}
