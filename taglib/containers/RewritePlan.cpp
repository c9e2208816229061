/*
 * Carries out a planned change, either by overwriting byte ranges in place or by having the plan's
 * WriteNew produce the whole content from the old. The file form turns stream errors into an
 * outcome, while the stream form lets exceptions reach its caller. AddChangedRange supplies the
 * patches for the in-place way.
 */
#include "taglib/containers/RewritePlan.h"

#include "platform/rtl/EditStream.h"
#include "platform/rtl/FileUtils.h"

#include <memory>

TRewriteOutcome ApplyRewritePlan(const std::filesystem::path& fileName, const TRewritePlan& plan) {
    if (!FileExists(fileName)) return TRewriteOutcome::CannotOpen;
    if (plan.InPlace) {
        std::unique_ptr<TFileStream> file;
        try {
            file = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenReadWrite);
        } catch (const EStreamError&) {
            return TRewriteOutcome::CannotOpen;
        }
        try {
            for (const auto& [offset, bytes] : plan.Patches) {
                file->SetPosition(offset);
                file->WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
            }
            // Flushed and closed inside the try, so that an error that shows up this late still
            // gives WriteFailed.
            file->Flush();
            file->Close();
        } catch (const EStreamError&) {
            return TRewriteOutcome::WriteFailed;
        }
        return TRewriteOutcome::Written;
    }
    std::unique_ptr<TFileStream> source;
    try {
        source = std::make_unique<TFileStream>(fileName, TFileMode::fmOpenRead);
    } catch (const EStreamError&) {
        return TRewriteOutcome::CannotOpen;
    }
    try {
        // WriteNew reads the old file through `source` while it fills `out`, so the source stays
        // open for the whole call.
        WriteFileAtomically(fileName, [&](TStream& out) { plan.WriteNew(*source, out); });
    } catch (const std::exception&) {
        return TRewriteOutcome::WriteFailed;
    }
    return TRewriteOutcome::Written;
}

void ApplyRewritePlan(TStream& stream, const TRewritePlan& plan) {
    if (plan.InPlace) {
        for (const auto& [offset, bytes] : plan.Patches) {
            stream.SetPosition(offset);
            stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        }
    } else if (auto* edit = dynamic_cast<TEditStream*>(&stream)) {
        // The edit of a save keeps what is copied where it lies.
        edit->Rebuild(plan.WriteNew);
    } else {
        // WriteNew reads from the stream being replaced, so the result is built completely in
        // memory before the stream is emptied. If it throws, the old content is still there.
        TMemoryStream out;
        plan.WriteNew(stream, out);
        stream.SetSize(0);
        stream.SetPosition(0);
        stream.WriteBuffer(out.Bytes().data(), out.Size());
    }
    stream.SetPosition(0);
}

void AddChangedRange(TRewritePlan& plan, std::int64_t offset, const std::vector<std::uint8_t>& oldBytes,
                     const std::vector<std::uint8_t>& newBytes) {
    // Both loops below index the two vectors by one size, and a different length would shift what
    // follows.
    if (oldBytes.size() != newBytes.size()) throw EWriteError("in-place write of a different size");
    std::size_t first = 0;
    while (first < newBytes.size() && oldBytes[first] == newBytes[first]) ++first;
    // Equal bytes add no patch, and an in-place plan without patches still counts as written.
    if (first == newBytes.size()) return;
    // The byte at `first` differs, so the range keeps at least one byte. At offset 100, ABCDEF
    // becoming ABXYEF gives first 2 and last 4: the patch is XY at 102.
    std::size_t last = newBytes.size();
    while (last > first && oldBytes[last - 1] == newBytes[last - 1]) --last;
    plan.Patches.emplace_back(offset + static_cast<std::int64_t>(first),
                              std::vector<std::uint8_t>(newBytes.begin() + static_cast<std::ptrdiff_t>(first),
                                                        newBytes.begin() + static_cast<std::ptrdiff_t>(last)));
}
