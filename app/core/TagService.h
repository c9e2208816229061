// The only road from the application to the tag library: loads a file's tags
// into a TAudioTag record and writes a record back, keeping a backup copy of
// the file while it writes.
#pragma once

#include "app/core/AudioTag.h"

#include <QString>

#include <filesystem>
#include <memory>

class TTags;

// Shared through std::shared_ptr (the interface is reference-counted).
class ITagService {
public:
    static constexpr const char* IID = "{7E2C7C0F-4F9D-46F6-BF33-EE5F38632423}";
    virtual ~ITagService() = default;

    // Fills tag from the file's tags; on failure tag is the blank record.
    virtual bool LoadTag(const QString& fileName, TAudioTag& tag) = 0;
    // Writes the record into the file it names. Does not clear Modified.
    virtual bool SaveTag(const TAudioTag& tag) = 0;
    // Text of the last failure of LoadTag or SaveTag.
    virtual QString GetLastError() const = 0;
    virtual void SetTransactional(bool value) = 0;
    virtual bool GetTransactional() const = 0;
};

class TTagService : public ITagService {
public:
    bool LoadTag(const QString& fileName, TAudioTag& tag) override;
    bool SaveTag(const TAudioTag& tag) override;
    QString GetLastError() const override { return FLastError; }
    void SetTransactional(bool value) override { FTransactional = value; }
    bool GetTransactional() const override { return FTransactional; }

    // The backup copy of a file: its name with ".lmx_bak" appended. Where that
    // would pass the file system's name limit, the name is cut and marked
    // with a hash of the whole name before the suffix, so that every save of
    // the file finds the same backup name.
    static QString BackupFileName(const QString& fileName);

protected:
    // The tag library's load, save and removal of one file, each returning
    // the library's result code (tests replace them to inject failures).
    virtual int LoadTags(TTags& tags, const std::filesystem::path& fileName);
    virtual int SaveTags(TTags& tags, const std::filesystem::path& fileName);
    virtual int RemoveTags(const std::filesystem::path& fileName);

private:
    // The writing step of a save: removes every tag when the record is empty,
    // otherwise loads the file afresh, overwrites the sixteen items and the
    // picture, and saves. Throws with the message to report on failure.
    void WriteTag(const TAudioTag& tag, const std::filesystem::path& fileName);

    QString FLastError;
    bool FTransactional = true;
};

// The record's fields from a loaded container (first non-empty of each
// field's names; the year cut to four characters; the play time rounded;
// the picture "Cover art 1", or the first one when none has that name).
// Modified is cleared.
void TagsToAudioTag(const TTags& tags, TAudioTag& tag);
// The fields that differ from what the container holds written under the
// name their shown value came from, or their own name when the container has
// none (an empty field deletes the item); when the record's picture differs,
// the pictures are replaced by it (none when it is empty).
void AudioTagToTags(TTags& tags, const TAudioTag& tag);
// Whole seconds of a play time, halfway to even; 0 for NaN, infinities,
// negative and out-of-range values.
std::int32_t RoundPlayTime(double seconds);
