// Loads the tags of folders of generated MP3 files and prints files per
// second and bytes read per file. Two corpora differ only in the length of
// their audio: when loading reads headers and tags only, the bytes read per
// file are the same for both.
//
//   bench_load_mp3 [file count per corpus] [folder to generate in]
//
// Bytes read are the process's rchar counter (/proc/self/io): every byte that
// a read call returned, whichever code made it.
#include "taglib/core/Tags.h"
#include "tests/support/ReadCounter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

namespace {

Bytes ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const fs::path& p, const Bytes& head, const Bytes& tail) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    out.write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void PutU32BE(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One ID3v2.3 frame; text is Latin-1 (encoding byte 0) where a frame has text.
void Frame(Bytes& tag, const char* id, const Bytes& payload) {
    tag.insert(tag.end(), id, id + 4);
    PutU32BE(tag, static_cast<std::uint32_t>(payload.size()));
    tag.push_back(0);
    tag.push_back(0);
    tag.insert(tag.end(), payload.begin(), payload.end());
}

Bytes Latin1(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes TextPayload(const std::string& text) {
    Bytes p{0};
    auto t = Latin1(text);
    p.insert(p.end(), t.begin(), t.end());
    return p;
}

// A tag that varies with the file number: ten text frames, a comment, a user
// text, a cover picture, and 1 KiB of padding.
Bytes MakeTag(int n, const Bytes& picture) {
    Bytes frames;
    const std::string num = std::to_string(n);
    Frame(frames, "TIT2", TextPayload("Title number " + num));
    Frame(frames, "TPE1", TextPayload("Artist " + std::to_string(n % 97)));
    Frame(frames, "TALB", TextPayload("Album " + std::to_string(n % 211)));
    Frame(frames, "TPE2", TextPayload("Album Artist " + std::to_string(n % 97)));
    Frame(frames, "TRCK", TextPayload(std::to_string(n % 14 + 1) + "/14"));
    Frame(frames, "TPOS", TextPayload("1/1"));
    Frame(frames, "TCON", TextPayload("(" + std::to_string(n % 80) + ")"));
    Frame(frames, "TYER", TextPayload(std::to_string(1960 + n % 60)));
    Frame(frames, "TCOM", TextPayload("Composer " + std::to_string(n % 31)));
    Frame(frames, "TENC", TextPayload("bench"));
    Bytes comm{0, 'e', 'n', 'g', 0};
    auto c = Latin1("Comment for file " + num);
    comm.insert(comm.end(), c.begin(), c.end());
    Frame(frames, "COMM", comm);
    Bytes txxx{0};
    auto d = Latin1("CATALOGNUMBER");
    txxx.insert(txxx.end(), d.begin(), d.end());
    txxx.push_back(0);
    auto v = Latin1("CAT-" + num);
    txxx.insert(txxx.end(), v.begin(), v.end());
    Frame(frames, "TXXX", txxx);
    Bytes apic{0};
    auto mime = Latin1("image/jpeg");
    apic.insert(apic.end(), mime.begin(), mime.end());
    apic.push_back(0);
    apic.push_back(3);  // front cover
    apic.push_back(0);  // empty description
    apic.insert(apic.end(), picture.begin(), picture.end());
    Frame(frames, "APIC", apic);

    constexpr std::uint32_t kPadding = 1024;
    const std::uint32_t body = static_cast<std::uint32_t>(frames.size()) + kPadding;
    Bytes tag = {'I', 'D', '3', 3, 0, 0};
    for (int shift = 21; shift >= 0; shift -= 7) tag.push_back(static_cast<std::uint8_t>((body >> shift) & 0x7F));
    tag.insert(tag.end(), frames.begin(), frames.end());
    tag.resize(tag.size() + kPadding, 0);
    return tag;
}

// A JPEG-looking picture of about 24 KiB (the codecs do not decode it).
Bytes MakePicture(const Bytes& jpeg) {
    Bytes p = jpeg;
    while (p.size() < 24 * 1024) p.insert(p.end() - 2, static_cast<std::uint8_t>(p.size() * 31));
    return p;
}

struct TCorpus {
    std::string Label;
    std::vector<fs::path> Files;
    std::uint64_t TagBytes = 0;
    std::uint64_t AudioBytes = 0;
};

TCorpus Generate(const fs::path& dir, const std::string& label, int count, const Bytes& audio, const Bytes& picture) {
    fs::create_directories(dir);
    TCorpus corpus{label, {}, 0, audio.size()};
    for (int i = 0; i < count; ++i) {
        const Bytes tag = MakeTag(i, picture);
        const fs::path p = dir / ("track" + std::to_string(i) + ".mp3");
        WriteAll(p, tag, audio);
        corpus.Files.push_back(p);
        corpus.TagBytes += tag.size();
    }
    return corpus;
}

void Run(const TCorpus& corpus, bool parseCoverArts) {
    std::uint64_t items = 0;
    std::uint64_t pictures = 0;
    const std::uint64_t before = ReadChars();
    const auto start = std::chrono::steady_clock::now();
    for (const auto& p : corpus.Files) {
        TTags tags;
        tags.ParseCoverArts = parseCoverArts;
        if (tags.LoadFromFile(p) != 0) throw std::runtime_error("load failed: " + p.string());
        items += static_cast<std::uint64_t>(tags.Count());
        pictures += static_cast<std::uint64_t>(tags.CoverArtCount());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t read = ReadChars() - before;
    const double n = static_cast<double>(corpus.Files.size());
    std::printf("%-10s covers %-3s  %6zu files  audio %8.0f B  tag %7.0f B  | %9.0f files/s  %9.0f bytes read/file"
                "  (%.1f items, %.1f pictures per file)\n",
                corpus.Label.c_str(), parseCoverArts ? "on" : "off", corpus.Files.size(),
                static_cast<double>(corpus.AudioBytes), static_cast<double>(corpus.TagBytes) / n, n / seconds,
                static_cast<double>(read) / n, static_cast<double>(items) / n, static_cast<double>(pictures) / n);
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
        const fs::path root = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "corvanel_bench_mp3";
        const fs::path fixtures = CORVANEL_FIXTURES_DIR;
        // One second of encoded audio; the long corpus repeats its frames.
        const Bytes second = ReadAll(fixtures / "mp3" / "base.mp3");
        Bytes minute;
        for (int i = 0; i < 60; ++i) minute.insert(minute.end(), second.begin(), second.end());
        const Bytes picture = MakePicture(ReadAll(fixtures / "mp3" / "cover.jpg"));

        fs::remove_all(root);
        std::printf("generating %d + %d files in %s\n", count, count, root.c_str());
        const TCorpus shortCorpus = Generate(root / "1s", "1 s audio", count, second, picture);
        const TCorpus longCorpus = Generate(root / "60s", "60 s audio", count, minute, picture);

        // A first pass warms the page cache so that both corpora are timed alike.
        Run(shortCorpus, true);
        Run(longCorpus, true);
        for (bool covers : {true, false}) {
            Run(shortCorpus, covers);
            Run(longCorpus, covers);
        }
        fs::remove_all(root);
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "bench_load_mp3: " << e.what() << "\n";
        return 1;
    }
}
