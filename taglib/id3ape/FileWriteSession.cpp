#include "taglib/id3ape/FileWriteSession.h"

#include "platform/rtl/FileUtils.h"

TFileWriteSession::TFileWriteSession(const std::filesystem::path& fileName, bool preserveFileDateTime,
                                     bool removeStaleTempFiles)
    : FFileName(fileName) {
    if (preserveFileDateTime) FModified = GetFileModificationTime(fileName);
    if (!removeStaleTempFiles) return;
    try {
        // Left by a killed save; a cut-short copy is finished before the
        // codec reads the file.
        RemoveStaleTempFiles(fileName);
    } catch (const std::exception&) {
        FUnfinishedCopy = true;
    }
}

TFileWriteSession::~TFileWriteSession() {
    if (FModified && FileExists(FFileName)) SetFileModificationTime(FFileName, *FModified);
    if (FRestoreReadOnly) SetFileReadOnly(FFileName, true);
}

bool TFileWriteSession::MayWrite(const TReadOnlyHookProc& hook) {
    // A file whose earlier copy could not be finished is not written over.
    if (FUnfinishedCopy) return false;
    if (!FileIsReadOnly(FFileName)) return true;
    if (!hook) return false;
    int action = 0;
    hook(FFileName, 0, action);
    switch (action) {
        case 0:
            return false;
        case 1:
            SetFileReadOnly(FFileName, false);
            return true;
        case 2:
            SetFileReadOnly(FFileName, false);
            FRestoreReadOnly = true;
            return true;
        default:
            return true;
    }
}
