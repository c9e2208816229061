// Loads the same files, in one run, three ways: through TTags, through the
// peer library TagLib (linked by this benchmark only) and through the
// system-call floor: the least that any reader of the same facts must do.
// Passes alternate between the three readers; each prints the median of its
// passes in µs per file, its ratio to TagLib and to the floor, and the bytes
// it read per file. The times are the thread's processor time (user and
// system), which other work on a shared machine does not inflate; the median
// wall-clock time is shown beside them.
//
//   bench_load_side_by_side [file count] [passes] [corpus folder] [row]
//
// A row argument runs only the rows whose label contains it. With
// BENCH_PROFILE set, only TTags loads run (for a profiler), one untimed loop
// of BENCH_PROFILE passes per row; with BENCH_FLOOR set too, the floor runs
// instead, to compare the two profiles.
//
// Without a folder the corpora are generated into a temporary folder that is
// removed at the end; a given folder is filled when empty and kept, so that
// repeated runs skip the generation.
//
// One row per (format, setting). A format joins with a corpus kind in
// make_load_corpus.py, a peer reader and a floor reader below, and a line in
// Rows().
#include "taglib/core/Tags.h"
#include "tests/support/ReadCounter.h"

#include <aifffile.h>
#include <asffile.h>
#include <asfpicture.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2frame.h>
#include <infotag.h>
#include <id3v2tag.h>
#include <mp4coverart.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <opusfile.h>
#include <tpropertymap.h>
#include <vorbisfile.h>
#include <wavfile.h>
#include <xiphcomment.h>

#include <fcntl.h>
#include <time.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace {

// What a reader returns is folded into a checksum so that no work is optimised away.
using TLoadFn = std::function<std::uint64_t(const fs::path&)>;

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

// Every frame's text and the picture bytes.
std::uint64_t SumTagLibID3v2(TagLib::ID3v2::Tag& tag, bool covers) {
    std::uint64_t sum = 0;
    for (TagLib::ID3v2::Frame* frame : tag.frameList()) {
        if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            if (covers) {
                const TagLib::ByteVector bytes = picture->picture();
                sum += bytes.size() + static_cast<std::uint8_t>(bytes.data()[0]);
            }
        } else {
            sum += frame->toString().size();
        }
    }
    return sum;
}

// Every ID3v2 frame's text, the picture bytes, and average audio properties.
std::uint64_t LoadTagLibMPEG(const fs::path& p, bool covers) {
    TagLib::MPEG::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.ID3v2Tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = SumTagLibID3v2(*file.ID3v2Tag(), covers);
    if (file.audioProperties()) sum += static_cast<std::uint64_t>(file.audioProperties()->lengthInMilliseconds());
    return sum;
}

// The same for an AIFF file's ID3v2 chunk and its COMM properties.
std::uint64_t LoadTagLibAIFF(const fs::path& p, bool covers) {
    TagLib::RIFF::AIFF::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.hasID3v2Tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = SumTagLibID3v2(*file.tag(), covers);
    if (file.audioProperties()) sum += static_cast<std::uint64_t>(file.audioProperties()->lengthInMilliseconds());
    return sum;
}

// The other formats: every text the peer's property map gives, the
// pictures' bytes, and average audio properties.
std::uint64_t Texts(TagLib::File& file) {
    std::uint64_t sum = 0;
    for (const auto& entry : file.properties())
        for (const auto& value : entry.second) sum += value.size();
    if (file.audioProperties()) sum += static_cast<std::uint64_t>(file.audioProperties()->lengthInMilliseconds());
    return sum;
}

std::uint64_t PictureSum(const TagLib::ByteVector& bytes) {
    return bytes.isEmpty() ? 0 : bytes.size() + static_cast<std::uint8_t>(bytes.data()[0]);
}

std::uint64_t LoadTagLibFLAC(const fs::path& p, bool covers) {
    TagLib::FLAC::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = Texts(file);
    if (covers)
        for (const auto* picture : file.pictureList()) sum += PictureSum(picture->data());
    return sum;
}

template <typename TFile>
std::uint64_t LoadTagLibOgg(const fs::path& p, bool covers) {
    TFile file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = Texts(file);
    if (covers)
        for (const auto* picture : file.tag()->pictureList()) sum += PictureSum(picture->data());
    return sum;
}

std::uint64_t LoadTagLibMP4(const fs::path& p, bool covers) {
    TagLib::MP4::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = Texts(file);
    if (covers && file.tag()->contains("covr"))
        for (const auto& cover : file.tag()->item("covr").toCoverArtList()) sum += PictureSum(cover.data());
    return sum;
}

std::uint64_t LoadTagLibASF(const fs::path& p, bool covers) {
    TagLib::ASF::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.tag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = Texts(file);
    if (covers)
        for (const auto& attribute : file.tag()->attribute("WM/Picture"))
            sum += PictureSum(attribute.toPicture().picture());
    return sum;
}

// WAV: every INFO item's text (INFO holds no picture) and average audio
// properties.
std::uint64_t LoadTagLibWAV(const fs::path& p, bool) {
    TagLib::RIFF::WAV::File file(p.c_str(), true, TagLib::AudioProperties::Average);
    if (!file.isValid() || !file.hasInfoTag()) throw std::runtime_error("TagLib cannot load " + p.string());
    std::uint64_t sum = 0;
    for (const auto& field : file.InfoTag()->fieldListMap()) sum += field.second.size();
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

// Reads the ID3v2 tag at `at` (header, then body) and copies the picture once
// into memory of its own. The tag buffer is kept between files, as a tight
// loop would.
std::uint64_t FloorTagAt(int fd, off_t at, bool covers) {
    static std::vector<std::uint8_t> storage;
    std::uint8_t header[10];
    PreadAll(fd, header, 10, at);
    const std::size_t body = std::size_t(header[6] & 0x7F) << 21 | std::size_t(header[7] & 0x7F) << 14 |
                             std::size_t(header[8] & 0x7F) << 7 | std::size_t(header[9] & 0x7F);
    if (storage.size() < body + kPage) storage.resize(body + kPage);
    std::uint8_t* const tag = AtPageOffset(storage.data(), static_cast<std::uintptr_t>(at) + 10);
    PreadAll(fd, tag, body, at + 10);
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
    return sum;
}

// Open, fstat, the tag at the start, the last 128 bytes, close.
std::uint64_t FloorID3v2(const fs::path& p, bool covers) {
    TFd fd(p);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw std::runtime_error("fstat");
    std::uint64_t sum = FloorTagAt(fd.Get(), 0, covers);
    std::uint8_t last[128];
    PreadAll(fd.Get(), last, 128, st.st_size - 128);
    return sum + last[0];
}

// Open, fstat, the FORM header, one read per chunk header up to the "ID3 "
// chunk (the 18 bytes of "COMM" on the way), the tag, close.
std::uint64_t FloorAIFF(const fs::path& p, bool covers) {
    TFd fd(p);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw std::runtime_error("fstat");
    std::uint8_t head[18];
    PreadAll(fd.Get(), head, 12, 0);
    std::uint64_t sum = head[11];
    for (off_t pos = 12; pos + 8 <= st.st_size;) {
        PreadAll(fd.Get(), head, 8, pos);
        const off_t size = off_t(head[4]) << 24 | off_t(head[5]) << 16 | off_t(head[6]) << 8 | off_t(head[7]);
        if (std::memcmp(head, "ID3 ", 4) == 0) return sum + FloorTagAt(fd.Get(), pos + 8, covers);
        if (std::memcmp(head, "COMM", 4) == 0) {
            PreadAll(fd.Get(), head, 18, pos + 8);
            sum += head[1];
        }
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no ID3 chunk in " + p.string());
}

// Open, fstat, the RIFF header, one read per chunk header (the 16 bytes of
// "fmt " on the way, the data chunk skipped) up to the LIST/INFO chunk, its
// body whole, close.
std::uint64_t FloorWAV(const fs::path& p, bool) {
    static std::vector<std::uint8_t> storage;
    TFd fd(p);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw std::runtime_error("fstat");
    std::uint8_t head[16];
    PreadAll(fd.Get(), head, 12, 0);
    std::uint64_t sum = head[11];
    for (off_t pos = 12; pos + 8 <= st.st_size;) {
        PreadAll(fd.Get(), head, 8, pos);
        const off_t size = off_t(head[7]) << 24 | off_t(head[6]) << 16 | off_t(head[5]) << 8 | off_t(head[4]);
        if (size > st.st_size - pos - 8) throw std::runtime_error("bad chunk in " + p.string());
        if (std::memcmp(head, "LIST", 4) == 0) {
            const auto length = static_cast<std::size_t>(size);
            if (storage.size() < length) storage.resize(length);
            PreadAll(fd.Get(), storage.data(), length, pos + 8);
            if (length >= 4 && std::memcmp(storage.data(), "INFO", 4) == 0) return sum + length + storage[length - 1];
        }
        if (std::memcmp(head, "fmt ", 4) == 0) {
            PreadAll(fd.Get(), head, 16, pos + 8);
            sum += head[2];
        }
        pos += 8 + size + (size & 1);
    }
    throw std::runtime_error("no INFO list in " + p.string());
}

// The floor of the container formats: open, fstat, read from the start what
// the walk to the tag's end needs (each read takes 4 KB more than asked, as a
// reader that looks ahead would), copy the picture once, read the last 128
// bytes, close. The last bytes are read as in the MP3 floor: any file may end
// in an ID3v1 tag or an APEv2 footer, which a reader of every format must
// look for (and an Ogg reader finds its last granule position there). The
// MP4, AIFF and WAV corpora keep their tag at the end, so their floors read
// those bytes anyway.
class TWalk {
public:
    explicit TWalk(const fs::path& p) : FFd(p) {
        struct stat st {};
        if (::fstat(FFd.Get(), &st) != 0) throw std::runtime_error("fstat");
        FSize = static_cast<std::size_t>(st.st_size);
        if (FStorage.size() < kPage) FStorage.resize(kPage + 4096);
        FBytes = AtPageOffset(FStorage.data(), 0);
    }
    // The bytes [0, end) are in memory afterwards.
    const std::uint8_t* Need(std::size_t end) {
        if (end > FSize) throw std::runtime_error("walk beyond the file");
        if (end > FHave) {
            const std::size_t upTo = std::min(FSize, end + 4096);
            if (FStorage.size() < upTo + kPage) {
                std::vector<std::uint8_t> bigger(upTo + kPage);
                std::memcpy(AtPageOffset(bigger.data(), 0), FBytes, FHave);
                FStorage.swap(bigger);
                FBytes = AtPageOffset(FStorage.data(), 0);
            }
            PreadAll(FFd.Get(), FBytes + FHave, upTo - FHave, static_cast<off_t>(FHave));
            FHave = upTo;
        }
        return FBytes;
    }
    std::size_t Size() const { return FSize; }
    void Reset() { FHave = 0; }
    // The last 128 bytes, unless the walk has them already.
    std::uint64_t End() {
        const std::size_t n = std::min<std::size_t>(FSize, 128);
        if (n == 0) return 0;
        if (FHave >= FSize) return FBytes[FSize - 1];
        std::uint8_t last[128];
        PreadAll(FFd.Get(), last, n, static_cast<off_t>(FSize - n));
        return last[n - 1];
    }

private:
    TFd FFd;
    std::size_t FSize = 0;
    std::size_t FHave = 0;
    std::uint8_t* FBytes = nullptr;
    static inline std::vector<std::uint8_t> FStorage;  // kept between files, as a tight loop would
};

std::uint32_t BE32(const std::uint8_t* b) { return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3]; }
std::uint32_t LE32(const std::uint8_t* b) { return std::uint32_t(b[3]) << 24 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[1]) << 8 | b[0]; }
std::uint64_t LE64(const std::uint8_t* b) { return std::uint64_t(LE32(b + 4)) << 32 | LE32(b); }

std::uint64_t CopyPicture(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return 0;
    std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[size + kPage]);
    std::uint8_t* const picture = AtPageOffset(memory.get(), reinterpret_cast<std::uintptr_t>(bytes));
    std::memcpy(picture, bytes, size);
    return size + picture[size - 1];
}

// A FLAC PICTURE block's body: the picture bytes' place within it.
std::uint64_t CopyFlacPicture(const std::uint8_t* body, std::size_t length) {
    std::size_t at = 4;
    if (at + 4 > length) return 0;
    at += 4 + BE32(body + at);  // MIME type
    if (at + 4 > length) return 0;
    at += 4 + BE32(body + at);  // description
    at += 16;
    if (at + 4 > length) return 0;
    const std::size_t size = BE32(body + at);
    at += 4;
    if (size > length - at) return 0;
    return CopyPicture(body + at, size);
}

std::uint64_t FloorFLAC(const fs::path& p, bool covers) {
    TWalk walk(p);
    std::size_t at = 4;
    std::uint64_t sum = walk.Need(4)[0];
    for (bool last = false; !last;) {
        const std::uint8_t* b = walk.Need(at + 4) + at;
        last = (b[0] & 0x80) != 0;
        const int type = b[0] & 0x7F;
        const std::size_t length = std::size_t(b[1]) << 16 | std::size_t(b[2]) << 8 | b[3];
        if (type == 1) {  // padding: nothing to read
            at += 4 + length;
            continue;
        }
        const std::uint8_t* body = walk.Need(at + 4 + length) + at + 4;
        sum += length;
        if (covers && type == 6) sum += CopyFlacPicture(body, length);
        at += 4 + length;
    }
    return sum + walk.End();
}

// Decodes base64 into out (sized to fit), four characters at a time;
// returns the bytes written.
std::size_t Base64Decode(const std::uint8_t* in, std::size_t n, std::uint8_t* out) {
    static const auto table = [] {
        std::array<std::int32_t, 256> t{};
        t.fill(-1);
        const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<std::uint8_t>(a[i])] = i;
        return t;
    }();
    std::size_t written = 0;
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const std::int32_t v = table[in[i]] << 18 | table[in[i + 1]] << 12 | table[in[i + 2]] << 6 | table[in[i + 3]];
        if (v < 0) break;  // padding or the end
        out[written] = static_cast<std::uint8_t>(v >> 16);
        out[written + 1] = static_cast<std::uint8_t>(v >> 8);
        out[written + 2] = static_cast<std::uint8_t>(v);
        written += 3;
    }
    // The last group with its padding.
    std::uint32_t acc = 0;
    int bits = 0;
    for (; i < n && table[in[i]] >= 0; ++i) {
        acc = acc << 6 | static_cast<std::uint32_t>(table[in[i]]);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out[written++] = static_cast<std::uint8_t>(acc >> bits);
        }
    }
    return written;
}

// Ogg Vorbis and Opus: the pages up to the end of the comment packet, the
// packet joined once, its comments walked; the picture comes out of its
// base64 text once.
std::uint64_t FloorOgg(const fs::path& p, bool covers) {
    static std::vector<std::uint8_t> packet;
    TWalk walk(p);
    std::size_t at = 0;
    int packets = 0;
    packet.clear();
    while (packets < 2) {
        const std::uint8_t* h = walk.Need(at + 27) + at;
        const std::size_t segments = h[26];
        const std::uint8_t* table = walk.Need(at + 27 + segments) + at + 27;
        std::size_t body = 0;
        for (std::size_t i = 0; i < segments; ++i) body += table[i];
        const std::uint8_t* data = walk.Need(at + 27 + segments + body) + at + 27 + segments;
        std::size_t from = 0;
        for (std::size_t i = 0; i < segments && packets < 2; ++i) {
            const std::size_t lace = walk.Need(at + 27 + segments)[at + 27 + i];
            if (packets == 1) packet.insert(packet.end(), data + from, data + from + lace);
            from += lace;
            if (lace < 255) ++packets;
        }
        at += 27 + segments + body;
    }
    // Comment packet: a signature (7 bytes for Vorbis, 8 for Opus), vendor, count, comments.
    std::size_t c = packet[0] == 3 ? 7 : 8;
    std::uint64_t sum = packet.size() + walk.End();
    if (c + 4 > packet.size()) return sum;
    c += 4 + LE32(packet.data() + c);
    if (c + 4 > packet.size()) return sum;
    const std::uint32_t count = LE32(packet.data() + c);
    c += 4;
    static const std::string_view key = "METADATA_BLOCK_PICTURE=";
    for (std::uint32_t i = 0; i < count && c + 4 <= packet.size(); ++i) {
        const std::size_t length = LE32(packet.data() + c);
        c += 4;
        if (length > packet.size() - c) break;
        const std::uint8_t* comment = packet.data() + c;
        if (covers && length > key.size() && std::memcmp(comment, key.data(), key.size()) == 0) {
            std::unique_ptr<std::uint8_t[]> memory(new std::uint8_t[length + kPage]);
            const std::size_t n = Base64Decode(comment + key.size(), length - key.size(), memory.get());
            sum += n + memory[n / 2];
        }
        c += length;
    }
    return sum;
}

// MP4: the first block, the top-level atom headers behind it up to moov,
// then moov whole; its item list walked and the cover's data copied once.
std::uint64_t FloorMP4(const fs::path& p, bool covers) {
    static std::vector<std::uint8_t> storage;
    TFd fd(p);
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0) throw std::runtime_error("fstat");
    const auto fileSize = static_cast<std::size_t>(st.st_size);
    std::uint8_t head[4096];
    const std::size_t headLength = std::min(fileSize, sizeof head);
    PreadAll(fd.Get(), head, headLength, 0);
    std::size_t at = 0;
    while (at + 8 <= fileSize) {
        std::uint8_t h[8];
        if (at + 8 <= headLength) std::memcpy(h, head + at, 8);
        else PreadAll(fd.Get(), h, 8, static_cast<off_t>(at));
        const std::size_t size = BE32(h);
        if (size < 8 || size > fileSize - at) throw std::runtime_error("bad atom");
        if (std::memcmp(h + 4, "moov", 4) != 0) {
            at += size;
            continue;
        }
        if (storage.size() < size + kPage) storage.resize(size + kPage);
        std::uint8_t* const moov = AtPageOffset(storage.data(), at);
        PreadAll(fd.Get(), moov, size, static_cast<off_t>(at));
        // Depth-first to moov/udta/meta/ilst/covr/data.
        auto find = [moov](std::size_t from, std::size_t end, const char* name) -> std::size_t {
            while (from + 8 <= end) {
                const std::size_t n = BE32(moov + from);
                if (n < 8 || n > end - from) return 0;
                if (std::memcmp(moov + from + 4, name, 4) == 0) return from;
                from += n;
            }
            return 0;
        };
        const std::size_t udta = find(8, size, "udta");
        const std::size_t meta = udta ? find(udta + 8, udta + BE32(moov + udta), "meta") : 0;
        const std::size_t ilst = meta ? find(meta + 12, meta + BE32(moov + meta), "ilst") : 0;
        if (!ilst) return size;
        std::uint64_t sum = BE32(moov + ilst);
        const std::size_t covr = covers ? find(ilst + 8, ilst + BE32(moov + ilst), "covr") : 0;
        const std::size_t data = covr ? find(covr + 8, covr + BE32(moov + covr), "data") : 0;
        if (data) sum += CopyPicture(moov + data + 16, BE32(moov + data) - 16);
        return sum;
    }
    return 0;
}

// ASF: the header object whole; the extended content description walked and
// the WM/Picture's data copied once.
std::uint64_t FloorASF(const fs::path& p, bool covers) {
    static const std::uint8_t kExtended[16] = {0x40, 0xA4, 0xD0, 0xD2, 0x07, 0xE3, 0xD2, 0x11,
                                               0x97, 0xF0, 0x00, 0xA0, 0xC9, 0x5E, 0xA8, 0x50};
    TWalk walk(p);
    const std::size_t headerSize = static_cast<std::size_t>(LE64(walk.Need(30) + 16));
    const std::uint8_t* h = walk.Need(headerSize);
    const std::uint32_t objects = LE32(h + 24);
    std::size_t at = 30;
    std::uint64_t sum = headerSize + walk.End();
    for (std::uint32_t i = 0; i < objects && at + 24 <= headerSize; ++i) {
        const std::size_t size = static_cast<std::size_t>(LE64(h + at + 16));
        if (size < 24 || size > headerSize - at) break;
        if (covers && std::memcmp(h + at, kExtended, 16) == 0) {
            std::size_t d = at + 24;
            const std::size_t count = std::size_t(h[d]) | std::size_t(h[d + 1]) << 8;
            d += 2;
            for (std::size_t k = 0; k < count; ++k) {
                const std::size_t nameLength = std::size_t(h[d]) | std::size_t(h[d + 1]) << 8;
                const std::uint8_t* name = h + d + 2;
                d += 2 + nameLength;
                const std::size_t valueLength = std::size_t(h[d + 2]) | std::size_t(h[d + 3]) << 8;
                const std::uint8_t* value = h + d + 4;
                d += 4 + valueLength;
                static const char16_t kPicture[] = u"WM/Picture";
                if (nameLength == sizeof(kPicture) && std::memcmp(name, kPicture, nameLength) == 0) {
                    // Type, size, then the MIME type and description, zero-ended UTF-16.
                    std::size_t v = 5;
                    const std::size_t pictureSize = LE32(value + 1);
                    for (int text = 0; text < 2; ++text) {
                        while (v + 1 < valueLength && (value[v] | value[v + 1]) != 0) v += 2;
                        v += 2;
                    }
                    if (v <= valueLength && pictureSize <= valueLength - v) sum += CopyPicture(value + v, pictureSize);
                }
            }
        }
        at += size;
    }
    return sum;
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
        {"AIFF, ID3v2.3 chunk, 60 KB cover", "aiff-id3v23", true, LoadTagLibAIFF, FloorAIFF},
        {"FLAC, Vorbis comments, 60 KB cover", "flac", true, LoadTagLibFLAC, FloorFLAC},
        {"Ogg Vorbis, 60 KB cover", "ogg-vorbis", true, LoadTagLibOgg<TagLib::Ogg::Vorbis::File>, FloorOgg},
        {"Opus, 60 KB cover", "opus", true, LoadTagLibOgg<TagLib::Ogg::Opus::File>, FloorOgg},
        {"MP4 (AAC), iTunes items, 60 KB cover", "m4a", true, LoadTagLibMP4, FloorMP4},
        {"WMA, ASF attributes, 60 KB cover", "wma", true, LoadTagLibASF, FloorASF},
        {"WAV, LIST/INFO items (no cover)", "wav", true, LoadTagLibWAV, FloorWAV},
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
    if (const char* profile = std::getenv("BENCH_PROFILE")) {
        std::uint64_t sum = 0;
        const bool floor = std::getenv("BENCH_FLOOR") != nullptr;
        for (int pass = std::max(1, std::atoi(profile)); pass > 0; --pass)
            for (const auto& p : files) sum += floor ? row.Floor(p, covers) : LoadTTags(p, covers);
        std::printf("%s: %llu\n", row.Label.c_str(), static_cast<unsigned long long>(sum));
        return;
    }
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
            const std::string only = argc > 4 ? argv[4] : "";
            for (const auto& row : Rows())
                if (row.Label.find(only) != std::string::npos) RunRow(row, root, count, passes);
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
