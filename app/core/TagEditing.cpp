/*
 * Applies edits to the cached tag records, keeps snapshots for undo and saves what has changed.
 * The Modified flag ties the steps together: ApplyPendingEdits, ClearTagFields and RestoreUndoItem
 * set it, and SaveModifiedRecords writes the flagged records and clears the flag on success.
 * MakeUndoItem copies the records as they are at the call, so it has to run before the command
 * that changes them.
 */
#include "app/core/TagEditing.h"

#include "app/core/FileList.h"
#include "app/core/TagService.h"
#include "taglib/core/Tags.h"

void TUndoStack::Push(TUndoItem item) {
    FItems.append(std::move(item));
    while (FItems.size() > MaxItems) FItems.removeFirst();
}

std::optional<TUndoItem> TUndoStack::Pop() {
    if (FItems.isEmpty()) return std::nullopt;
    return FItems.takeLast();
}

void TUndoStack::RenamePath(const QString& oldPath, const QString& newPath) {
    for (TUndoItem& item : FItems)
        for (qsizetype i = 0; i < item.Files.size(); ++i)
            if (item.Files[i] == oldPath) {
                item.Files[i] = newPath;
                // The record's own FileName must follow as well, since saving goes by it and not
                // by the cache key. A record that does not carry the old path is left alone.
                if (i < item.Tags.size() && item.Tags[i].FileName == oldPath) item.Tags[i].FileName = newPath;
            }
}

TUndoItem MakeUndoItem(const QStringList& paths, const TTagCache& cache) {
    TUndoItem item;
    item.Files = paths;
    item.Tags.reserve(paths.size());
    for (const QString& path : paths) item.Tags.append(cache.value(path, TAudioTag()));
    return item;
}

void RestoreUndoItem(const TUndoItem& item, TTagCache& cache, QStringList& order) {
    const qsizetype n = std::min(item.Files.size(), item.Tags.size());
    for (qsizetype i = 0; i < n; ++i) {
        TAudioTag record = item.Tags[i];
        record.Modified = true;
        // Must be tested before the insert, after which the path is always present. A path missing
        // from order would not be reached by SaveModifiedRecords.
        if (!cache.contains(item.Files[i])) order.append(item.Files[i]);
        cache.insert(item.Files[i], record);
    }
}

void AssignUnlessKeep(const QString& text, QString& field) {
    if (text != KeepPlaceholder) field = text;
}

void ApplyPendingEdits(const TPendingEdits& edits, TAudioTag& record) {
    // Texts and EditableFields are matched by index. An empty text is not the placeholder, so it
    // clears the field.
    for (std::size_t i = 0; i < EditableFields.size(); ++i) AssignUnlessKeep(edits.Texts[i], record.*EditableFields[i].Member);
    switch (edits.Cover) {
        case TCoverEdit::Unchanged: break;
        case TCoverEdit::Loaded:
            record.CoverData = edits.CoverData;
            record.CoverMime = edits.CoverMime;
            break;
        case TCoverEdit::Cleared:
            record.CoverData.clear();
            record.CoverMime.clear();
            break;
    }
    record.Modified = true;
}

void ClearTagFields(TAudioTag& record) {
    for (const TEditableField& f : EditableFields) (record.*f.Member).clear();
    record.CoverData.clear();
    record.CoverMime.clear();
    record.Modified = true;
}

TSaveReport SaveModifiedRecords(ITagService& service, TTagCache& cache, const QStringList& order) {
    TSaveReport report;
    for (const QString& path : order) {
        const auto it = cache.find(path);
        // Paths without a record are skipped. A path listed twice is saved once, because the first
        // success clears its flag.
        if (it == cache.end() || !it->Modified) continue;
        if (service.SaveTag(*it)) {
            it->Modified = false;
            ++report.Saved;
        } else {
            // The record stays modified, so the next save tries it again. The error text is
            // fetched at once because the service's next SaveTag resets it.
            report.Errors.append({path, service.GetLastError()});
        }
    }
    return report;
}

QString PictureMimeType(const QByteArray& bytes) {
    const std::u16string_view mime =
        PictureFormatMIMEType(TTags::PicturePointerType(bytes.constData(), static_cast<std::uint64_t>(bytes.size())));
    // The length is passed along because a string view need not end in a null character.
    return QString::fromUtf16(mime.data(), static_cast<qsizetype>(mime.size()));
}
