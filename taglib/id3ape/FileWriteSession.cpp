#include "taglib/id3ape/FileWriteSession.h"

#include "platform/rtl/FileUtils.h"

TFileWriteSession::TFileWriteSession(const std::filesystem::path& fileName, bool preserveFileDateTime)
    : FFileName(fileName) {
    if (preserveFileDateTime) FModified = GetFileModificationTime(fileName);
}

TFileWriteSession::~TFileWriteSession() {
    if (FModified && FileExists(FFileName)) SetFileModificationTime(FFileName, *FModified);
    if (FRestoreReadOnly) SetFileReadOnly(FFileName, true);
}

bool TFileWriteSession::MayWrite(const TReadOnlyHookProc& hook) {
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
