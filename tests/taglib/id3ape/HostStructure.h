// A strict check of a host file's size fields, written apart from the
// library's chunk walker: the form size equals the bytes behind it, every
// chunk ends inside the form with its pad byte, and the chunks fill the form
// exactly; a DSF file's total size is its length and its metadata pointer is
// 0 or points at a tag that ends the file.
#pragma once

#include "platform/rtl/ByteCursor.h"

#include <cstdint>
#include <string>
#include <vector>

namespace hosttest {

inline std::string ChunkedFault(const std::vector<std::uint8_t>& b, std::size_t pos, bool bigEndian, bool wide,
                                std::uint64_t ds64Data) {
    const std::size_t header = wide ? 12 : 8;
    while (pos < b.size()) {
        if (b.size() - pos < header) return "a chunk header is cut at " + std::to_string(pos);
        TByteCursor c(b.data() + pos, header);
        const std::string id = c.TakeString(4);
        std::uint64_t size = wide ? c.U64BE() : bigEndian ? c.U32BE() : c.U32LE();
        if (!wide && size == 0xFFFFFFFF && id == "data") size = ds64Data;
        const std::uint64_t padded = size + (size & 1);
        if (padded > b.size() - pos - header) return "chunk '" + id + "' runs past the end";
        pos += header + static_cast<std::size_t>(padded);
    }
    return "";
}

// "" when every size field agrees with the bytes, else what disagrees.
inline std::string StructureFault(const std::vector<std::uint8_t>& b) {
    if (b.size() < 16) return "too short";
    TByteCursor c(b);
    const std::string magic = c.TakeString(4);
    if (magic == "RIFF" || magic == "FORM") {
        const bool be = magic == "FORM";
        const std::uint64_t size = be ? c.U32BE() : c.U32LE();
        if (size != b.size() - 8) return "form size " + std::to_string(size) + " for " + std::to_string(b.size() - 8);
        return ChunkedFault(b, 12, be, false, 0);
    }
    if (magic == "RF64") {
        if (c.U32LE() != 0xFFFFFFFF) return "RF64 size field is not 0xFFFFFFFF";
        c.Seek(12);
        if (c.TakeString(4) != "ds64") return "no ds64";
        c.Skip(4);
        const std::uint64_t riff = c.U64LE();
        const std::uint64_t data = c.U64LE();
        if (riff != b.size() - 8) return "ds64 RIFF size " + std::to_string(riff) + " for " + std::to_string(b.size() - 8);
        return ChunkedFault(b, 12, false, false, data);
    }
    if (magic == "FRM8") {
        const std::uint64_t size = c.U64BE();
        if (size != b.size() - 12) return "FRM8 size " + std::to_string(size) + " for " + std::to_string(b.size() - 12);
        return ChunkedFault(b, 16, true, true, 0);
    }
    if (magic == "DSD ") {
        c.Skip(8);
        const std::uint64_t total = c.U64LE();
        const std::uint64_t pointer = c.U64LE();
        if (total != b.size()) return "DSF total size " + std::to_string(total) + " for " + std::to_string(b.size());
        if (pointer == 0) return "";
        if (pointer + 10 > b.size() || b[pointer] != 'I' || b[pointer + 1] != 'D' || b[pointer + 2] != '3')
            return "metadata pointer at no tag";
        TByteCursor t(b.data() + pointer + 6, 4);
        if (pointer + 10 + t.SyncSafe32() != b.size()) return "the tag does not end the file";
        return "";
    }
    return "not a host";
}

}  // namespace hosttest
