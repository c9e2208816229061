// The editing rules of the main window without its widgets: pending edits
// applied to the selected records (with the "<keep>" placeholder), the undo
// snapshots, saving every modified record, clearing records, and the kind
// of a cover picture.
#pragma once

#include "app/core/AudioTag.h"
#include "app/core/ErrorReport.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <optional>

class ITagService;

// The main window's records, one per file, keyed by full path.
using TTagCache = QHash<QString, TAudioTag>;

// Records as they were before a command changed them: Tags[i] belongs to
// Files[i] (the blank record when the path had none).
struct TUndoItem {
    QStringList Files;
    QList<TAudioTag> Tags;
};

// The undo snapshots, newest last; pushing beyond MaxItems drops the oldest.
class TUndoStack {
public:
    static constexpr qsizetype MaxItems = 30;

    void Push(TUndoItem item);
    // Removes and returns the newest snapshot; nothing when empty.
    std::optional<TUndoItem> Pop();
    bool IsEmpty() const { return FItems.isEmpty(); }
    qsizetype Count() const { return FItems.size(); }
    void Clear() { FItems.clear(); }
    // A file now lives under a new path: the snapshots follow it.
    void RenamePath(const QString& oldPath, const QString& newPath);

private:
    QList<TUndoItem> FItems;
};

// A snapshot of the paths' cached records.
TUndoItem MakeUndoItem(const QStringList& paths, const TTagCache& cache);
// Puts each snapshot record back into the cache under its path, marked
// modified so that the next save writes it; paths new to the cache are
// appended to order.
void RestoreUndoItem(const TUndoItem& item, TTagCache& cache, QStringList& order);

// What the editing panel asks for the cover picture of the selected files.
enum class TCoverEdit {
    Unchanged,  // each record keeps its own picture, bytes and MIME type as they are
    Loaded,     // the picture loaded from a file replaces every record's picture
    Cleared,    // every record's picture is removed
};

// The editors' texts and the cover change waiting to be applied.
struct TPendingEdits {
    // One text per editable field, in the order of EditableFields.
    std::array<QString, 16> Texts;
    TCoverEdit Cover = TCoverEdit::Unchanged;
    QByteArray CoverData;  // the loaded picture file's bytes (Loaded only)
    QString CoverMime;     // their MIME type by content
};

// The field takes the text unless it is exactly the placeholder "<keep>".
void AssignUnlessKeep(const QString& text, QString& field);
// Applies the texts (unless "<keep>") and the cover change to a record and
// marks it modified.
void ApplyPendingEdits(const TPendingEdits& edits, TAudioTag& record);
// Empties the sixteen editable fields and the picture and marks the record
// modified (saving it then removes every tag from its file).
void ClearTagFields(TAudioTag& record);

// The outcome of saving the modified records.
struct TSaveReport {
    int Saved = 0;
    QList<TErrorItem> Errors;  // in save order, the cache key as the file name
};
// Saves every modified record of the cache, in the given order, through the
// service. A saved record is no longer modified; a failure becomes one error
// and does not stop the others.
TSaveReport SaveModifiedRecords(ITagService& service, TTagCache& cache, const QStringList& order);

// Picture files larger than this are not loaded as covers.
constexpr qint64 kMaxCoverFileSize = 32 * 1024 * 1024;
// The MIME type of picture bytes by their content: "image/jpeg",
// "image/png", "image/bmp" or "image/gif"; empty when unknown.
QString PictureMimeType(const QByteArray& bytes);
