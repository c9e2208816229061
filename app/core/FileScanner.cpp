#include "app/core/FileScanner.h"

#include "app/core/AppPaths.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

#include <vector>

TFileScanner::TFileScanner(const QString& root, QObject* receiver, TScanProgressEvent onProgress,
                           TScanFinishedEvent onFinished)
    : FRoot(root), FReceiver(receiver), FShared(std::make_shared<TShared>()) {
    FShared->OnProgress = std::move(onProgress);
    FShared->OnFinished = std::move(onFinished);
}

TFileScanner::~TFileScanner() {
    Terminate();
    WaitFor();
}

void TFileScanner::Start() {
    if (FThread.joinable() || FShared->Finished) return;
    FThread = std::thread([this] { Execute(); });
}

void TFileScanner::Terminate() {
    {
        std::lock_guard lock(FShared->Lock);
        FShared->Terminated = true;
    }
    FShared->Done.notify_all();
}

void TFileScanner::WaitFor() {
    if (FThread.joinable()) FThread.join();
}

bool TFileScanner::Terminated() const { return FShared->Terminated; }

bool TFileScanner::Finished() const { return FShared->Finished; }

bool TFileScanner::IsAudioFile(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot < 0 || fileName.indexOf(u'/', dot) >= 0) return false;
    const QString ext = fileName.mid(dot).toLower();
    return ext == u".mp3" || ext == u".flac" || ext == u".ogg" || ext == u".ape" || ext == u".m4a" ||
           ext == u".wma" || ext == u".wav";
}

void TFileScanner::Execute() {
    DoScan(ToPath(FRoot).native());
    // The end is reported also after a terminate (then it is dropped unseen).
    DoFinished();
    FShared->Finished = true;
}

void TFileScanner::DoScan(const std::string& folder) {
    if (FShared->Terminated) return;
    const std::string path = folder.empty() || folder.back() == '/' ? folder : folder + '/';

    // The names are read first and the folder closed again, so that a deep
    // walk holds one open folder at a time.
    struct TEntry {
        std::string Name;
        unsigned char Type;
    };
    std::vector<TEntry> entries;
    {
        DIR* dir = ::opendir(path.c_str());
        if (!dir) return;  // unreadable folders are skipped silently
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            entries.push_back({name, e->d_type});
        }
        ::closedir(dir);
    }

    for (const TEntry& entry : entries) {
        if (FShared->Terminated) return;
        const std::string full = path + entry.Name;
        unsigned char type = entry.Type;
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::lstat(full.c_str(), &st) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR) {
            DoScan(full);  // depth first, before the following entries
            continue;
        }
        // Links are never walked into (a link to a parent folder would make
        // the walk endless); a link to a file is a file.
        if (type == DT_LNK) {
            struct stat st {};
            if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        } else if (type != DT_REG) {
            // Pipes, sockets and devices are no audio files, whatever their
            // names say; reading one could block forever.
            continue;
        }
        const QString fileName = QFile::decodeName(QByteArray::fromStdString(full));
        if (IsAudioFile(fileName)) DoProgress(fileName);
    }
}

void TFileScanner::HandOver(std::function<void(TShared&)> call) {
    std::shared_ptr<TShared> shared = FShared;
    {
        std::lock_guard lock(shared->Lock);
        if (shared->Terminated) return;
        shared->Delivered = false;
    }
    QObject* receiver = FReceiver;
    if (!receiver) return;
    // The call keeps the shared state alive, so it is safe to run after the
    // scanner object is gone; it calls nothing once the scan is terminated.
    const bool posted = QMetaObject::invokeMethod(
        receiver,
        [shared, call = std::move(call)] {
            if (!shared->Terminated) {
                try {
                    call(*shared);
                } catch (...) {
                    // Errors inside the callbacks belong to the owner; they
                    // must not stop the hand-over.
                }
            }
            {
                std::lock_guard lock(shared->Lock);
                shared->Delivered = true;
            }
            shared->Done.notify_all();
        },
        Qt::QueuedConnection);
    if (!posted) return;
    std::unique_lock lock(shared->Lock);
    shared->Done.wait(lock, [&] { return shared->Delivered || shared->Terminated.load(); });
}

void TFileScanner::DoProgress(const QString& fileName) {
    HandOver([fileName](TShared& s) {
        if (s.OnProgress) s.OnProgress(fileName);
    });
}

void TFileScanner::DoFinished() {
    HandOver([](TShared& s) {
        if (s.OnFinished) s.OnFinished();
    });
}
