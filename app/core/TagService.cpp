#include "app/core/TagService.h"

#include "app/core/AppPaths.h"
#include "platform/rtl/FileUtils.h"
#include "platform/rtl/Stream.h"
#include "taglib/core/Tags.h"

#include <QCryptographicHash>
#include <QFile>

#include <cfenv>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <system_error>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Results of a save or removal that mean nothing failed: done, or nothing to write.
bool WriteSucceeded(int result) { return result == tagsSuccess || result == tagsNothingToWrite; }

std::runtime_error LibraryError(const char* what, int result) {
    return std::runtime_error(std::string(what) + std::to_string(result));
}

QString ToQString(const std::u16string& s) { return QString::fromStdU16String(s); }

// Copies the file to its backup name, never replacing an existing file, and
// pushes the copy to the disk before the original is touched. A partial
// copy is removed again.
void MakeBackup(const fs::path& file, const fs::path& backup) {
    std::error_code ec;
    if (!fs::copy_file(file, backup, fs::copy_options::none, ec) || ec) {
        const std::string message = ec ? ec.message() : std::string("the copy was not made");
        // copy_file only fails on an existing target before creating anything;
        // any other failure may have left a partial file that is ours.
        if (ec != std::errc::file_exists) fs::remove(backup, ec);
        throw std::runtime_error(message);
    }
    try {
        // Opened for reading: the copy has the file's mode, and a read-only
        // file's copy must still be flushed so that the library, not the
        // backup, decides whether the file can be saved.
        TFileStream copy(backup, TFileMode::fmOpenRead);
        copy.Flush();
        copy.Close();
    } catch (...) {
        fs::remove(backup, ec);
        throw;
    }
}

// Puts the backup's bytes back in place of the file, through a complete new
// file renamed over it, so that a failure here cannot damage it further.
void RestoreBackup(const fs::path& backup, const fs::path& file) {
    WriteFileAtomically(file, [&](TStream& out) {
        TFileStream in(backup, TFileMode::fmOpenRead);
        if (in.Size() > 0) out.CopyFrom(in, 0);
    });
}

// True when both files hold the same bytes (compared block by block).
bool SameFileContents(const fs::path& a, const fs::path& b) {
    TFileStream x(a, TFileMode::fmOpenRead);
    TFileStream y(b, TFileMode::fmOpenRead);
    if (x.Size() != y.Size()) return false;
    std::vector<std::uint8_t> bx(static_cast<std::size_t>(std::min<std::int64_t>(x.Size(), TStream::CopyBlockSize)));
    std::vector<std::uint8_t> by(bx.size());
    for (std::int64_t left = x.Size(); left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(bx.size()));
        x.ReadBuffer(bx.data(), n);
        y.ReadBuffer(by.data(), n);
        if (!std::equal(bx.begin(), bx.begin() + n, by.begin())) return false;
        left -= n;
    }
    return true;
}

bool EntryExists(const fs::path& p) {
    std::error_code ec;
    // A dangling link counts too: nothing may be created over it.
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

std::int32_t RoundPlayTime(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return 0;
    if (seconds >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return 0;
    // nearbyint rounds halfway cases to even in the default rounding mode.
    const int old = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double r = std::nearbyint(seconds);
    std::fesetround(old);
    return static_cast<std::int32_t>(r);
}

void TagsToAudioTag(const TTags& tags, TAudioTag& tag) {
    for (const TEditableField& f : EditableFields) {
        QString value;
        for (const char16_t* name : f.ReadNames) {
            if (!name) break;
            value = ToQString(tags.GetText(name));
            if (!value.isEmpty()) break;
        }
        tag.*f.Member = value;
    }
    // A full date gives its year.
    if (tag.Year.size() > 3) tag.Year.truncate(4);

    tag.DurationSec = 0;
    try {
        if (tags.SourceAudioAttributes) tag.DurationSec = RoundPlayTime(tags.SourceAudioAttributes->PlayTime());
    } catch (...) {
        tag.DurationSec = 0;
    }

    tag.CoverMime.clear();
    tag.CoverData.clear();
    if (tags.CoverArtCount() > 0) {
        // Pictures of Ogg comments and APEv2 items are named after their
        // item, not numbered: without a "Cover art 1" the first one is shown,
        // so that it can also be replaced and cleared.
        const TCoverArt* cover = tags.CoverArt(u"Cover art 1");
        if (!cover) cover = tags.CoverArts.front().get();
        if (cover && !cover->Stream.Bytes().empty()) {
            const auto& bytes = cover->Stream.Bytes();
            tag.CoverMime = ToQString(cover->MIMEType);
            tag.CoverData = QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
        }
    }
    tag.Modified = false;
}

namespace {
// The name a field's shown value came from: the first of its names that holds
// a value; null when none does.
const char16_t* SourceName(const TTags& tags, const TEditableField& f) {
    for (const char16_t* name : f.ReadNames) {
        if (!name) break;
        if (!tags.GetText(name).empty()) return name;
    }
    return nullptr;
}

// Where a changed field is written: where the shown value came from, so that
// no second copy shadows it. A year shown from a release date is no year of
// the file's own; it goes where a year belongs, and that date stays.
std::u16string_view TargetName(const TTags& tags, const TEditableField& f) {
    const char16_t* source = SourceName(tags, f);
    if (f.Member != &TAudioTag::Year) return source ? source : f.WriteName;
    for (std::u16string_view year : {u"YEAR", u"DATE", u"RECORDINGDATE"})
        if (source && year == source) return year;
    // ID3v2.4 has no year frame of its own: a year is a recording date there.
    const TID3v2Tag& id3v2 = tags.ID3v2Tag;
    if (id3v2.Loaded && id3v2.MajorVersion == 4 && id3v2.WriteVersion != sfid3v23) return u"RECORDINGDATE";
    return f.WriteName;
}
}  // namespace

void AudioTagToTags(TTags& tags, const TAudioTag& tag) {
    // Only what the record changes is written: a field the record shows as the
    // file has it (a date cut to its year, say) and pictures it did not touch
    // (back covers it cannot show) stay in the file as they are.
    TAudioTag current;
    TagsToAudioTag(tags, current);
    for (const TEditableField& f : EditableFields) {
        if (tag.*f.Member == current.*f.Member) continue;
        tags.SetText(TargetName(tags, f), (tag.*f.Member).toStdU16String());
    }
    if (tag.CoverData == current.CoverData && tag.CoverMime == current.CoverMime) return;
    tags.DeleteAllCoverArts();
    if (!tag.CoverData.isEmpty()) {
        TMemoryStream picture(std::vector<std::uint8_t>(tag.CoverData.begin(), tag.CoverData.end()));
        tags.AddCoverArt(u"Cover art 1", picture, tag.CoverMime.toStdU16String());
    }
}

namespace {
const QString kBackupSuffix = QStringLiteral(".lmx_bak");
// A backup name shortened to fit carries this many hexadecimal digits of a
// hash of the whole name, so that it stays the one name of that file's backup.
constexpr int kBackupHashDigits = 16;

// The longest file name the folder's file system takes, in bytes.
qsizetype NameLimitOf(const QString& folder) {
    const long limit = ::pathconf(QFile::encodeName(folder.isEmpty() ? QStringLiteral(".") : folder).constData(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<qsizetype>(limit) : 255;
}
}  // namespace

QString TTagService::BackupFileName(const QString& fileName) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const QString folder = fileName.left(slash + 1);
    const QString name = fileName.mid(slash + 1);
    const qsizetype limit = NameLimitOf(folder);
    const QByteArray nameBytes = QFile::encodeName(name);
    if (nameBytes.size() + kBackupSuffix.size() <= limit) return fileName + kBackupSuffix;
    // Too long with the suffix: the name is cut (whole characters) and marked
    // with a hash of all of it, the same for every save of the file.
    const QString mark = u'~' + QString::fromLatin1(QCryptographicHash::hash(nameBytes, QCryptographicHash::Sha256)
                                                         .toHex()
                                                         .left(kBackupHashDigits));
    const qsizetype room = limit - mark.size() - kBackupSuffix.size();
    QString kept = name;
    while (!kept.isEmpty() && QFile::encodeName(kept).size() > room) {
        kept.chop(1);
        if (!kept.isEmpty() && kept.back().isHighSurrogate()) kept.chop(1);
    }
    return folder + kept + mark + kBackupSuffix;
}

bool TTagService::LoadTag(const QString& fileName, TAudioTag& tag) {
    FLastError.clear();
    tag = TAudioTag();
    try {
        const fs::path path = ToPath(fileName);
        if (!FileExists(path)) {
            FLastError = QStringLiteral("File not found.");
            return false;
        }
        TTags tags;
        tags.ParseAudioAttributes = true;
        tags.ParseCoverArts = true;
        // The Duration column: Monkey's Audio files need their header reader,
        // Ogg streams the granule of their last page.
        tags.ParseMonkeyAudioAttributes = true;
        tags.OggVorbisAndOpusTag.ParsePlayTime = true;
        const int result = LoadTags(tags, path);
        if (result != tagsSuccess) {
            FLastError = QStringLiteral("Vantrel load error: %1").arg(result);
            return false;
        }
        tag.FileName = fileName;
        tag.FileType = AudioFileTypeFromExtension(fileName);
        TagsToAudioTag(tags, tag);
        return true;
    } catch (const std::exception& e) {
        FLastError = QString::fromStdString(e.what());
    } catch (...) {
        FLastError = QStringLiteral("Unknown error.");
    }
    tag = TAudioTag();
    return false;
}

int TTagService::LoadTags(TTags& tags, const fs::path& fileName) { return tags.LoadFromFile(fileName); }

int TTagService::SaveTags(TTags& tags, const fs::path& fileName) { return tags.SaveToFile(fileName, ttAutomatic); }

int TTagService::RemoveTags(const fs::path& fileName) { return RemoveTagFromFile(fileName, ttAutomatic); }

void TTagService::WriteTag(const TAudioTag& tag, const fs::path& fileName) {
    if (IsAudioTagEmpty(tag)) {
        const int result = RemoveTags(fileName);
        if (!WriteSucceeded(result)) throw LibraryError("Vantrel remove error: ", result);
        return;
    }
    TTags tags;
    tags.ParseAudioAttributes = true;
    tags.ParseCoverArts = true;
    // Loaded afresh so that every item besides the sixteen stays as it is.
    const int loaded = LoadTags(tags, fileName);
    if (loaded != tagsSuccess) throw LibraryError("Vantrel load error: ", loaded);
    AudioTagToTags(tags, tag);
    const int saved = SaveTags(tags, fileName);
    if (!WriteSucceeded(saved)) throw LibraryError("Vantrel save error: ", saved);
}

bool TTagService::SaveTag(const TAudioTag& tag) {
    FLastError.clear();
    const fs::path file = ToPath(tag.FileName);
    const QString backupName = BackupFileName(tag.FileName);
    const fs::path backup = ToPath(backupName);
    if (!FileExists(file)) {
        FLastError = QStringLiteral("File not found.");
        return false;
    }

    bool backupMade = false;
    if (FTransactional) {
        // A backup that is already there may be the only intact copy left by
        // an earlier failed save: it is never overwritten.
        if (EntryExists(backup)) {
            FLastError = QStringLiteral("Backup failed: a backup from an earlier save is in the way: ") + backupName;
            return false;
        }
        try {
            MakeBackup(file, backup);
            backupMade = true;
        } catch (const std::exception& e) {
            FLastError = QStringLiteral("Backup failed: ") + QString::fromStdString(e.what());
            return false;
        }
    }

    try {
        WriteTag(tag, file);
        if (backupMade) {
            std::error_code ec;
            fs::remove(backup, ec);
        }
        return true;
    } catch (const std::exception& e) {
        FLastError = QString::fromStdString(e.what());
    } catch (...) {
        FLastError = QStringLiteral("Unknown error.");
    }

    // The backup was made by this save; if it vanished meanwhile, the failed
    // restore says so. Once the file holds its former bytes again the backup
    // has done its work and goes: left behind, it would refuse every later
    // save of the file. A file the failed save did not touch is not rewritten.
    if (backupMade) {
        try {
            const bool untouched = FileExists(file) && SameFileContents(file, backup);
            if (!untouched) {
                RestoreBackup(backup, file);
                if (!SameFileContents(file, backup)) throw std::runtime_error("the restored file differs from the backup");
            }
            std::error_code ec;
            if (!fs::remove(backup, ec) || ec)
                FLastError += QStringLiteral(" The backup could not be removed: %1").arg(backupName);
        } catch (const std::exception& e) {
            FLastError += QStringLiteral(" Restoring the backup failed (%1); the former file is kept in: %2")
                              .arg(QString::fromStdString(e.what()), backupName);
        }
    }
    return false;
}
