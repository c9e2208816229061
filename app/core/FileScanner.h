// The folder scanner: walks a folder and its subfolders on a worker thread and
// hands each audio file, then the end of the walk, to the user-interface
// thread, one at a time.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

using TScanProgressEvent = std::function<void(const QString& fileName)>;
using TScanFinishedEvent = std::function<void()>;

// Hand-over protocol: the worker posts each report as a queued call to the
// receiver (an object of the user-interface thread) and waits until that
// call has run, or until the scan is terminated. Terminate wakes the worker,
// and reports still queued for a terminated scan are dropped when they come
// up, so stopping a scan never waits on the user-interface thread and the
// owner never sees a file of a scan that it stopped.
class TFileScanner {
public:
    // Created suspended; the owner starts it. Either callback may be empty.
    // The receiver must outlive the scanner: its owner stops (or destroys)
    // the scanner before the receiver goes.
    TFileScanner(const QString& root, QObject* receiver, TScanProgressEvent onProgress,
                 TScanFinishedEvent onFinished);
    // Terminates the scan and waits for the thread.
    ~TFileScanner();
    TFileScanner(const TFileScanner&) = delete;
    TFileScanner& operator=(const TFileScanner&) = delete;

    void Start();
    // Asks the walk to stop before its next entry; returns at once.
    void Terminate();
    // Waits until the thread has ended (at once when it never started).
    void WaitFor();
    bool Terminated() const;
    // The thread has run to its end (the finish was reported or dropped).
    bool Finished() const;

    // The seven extensions the editor lists (compared lower-cased).
    static bool IsAudioFile(const QString& fileName);

private:
    struct TShared {
        std::atomic<bool> Terminated{false};
        std::atomic<bool> Finished{false};
        std::mutex Lock;
        std::condition_variable Done;
        bool Delivered = false;  // the report in flight has run (or was dropped)
        TScanProgressEvent OnProgress;
        TScanFinishedEvent OnFinished;
    };

    void Execute();
    void DoScan(const std::string& folder);
    // Runs the call on the user-interface thread and waits for it.
    void HandOver(std::function<void(TShared&)> call);
    void DoProgress(const QString& fileName);
    void DoFinished();

    QString FRoot;
    QObject* FReceiver;  // outlives the scanner (the owner stops the scan first)
    std::shared_ptr<TShared> FShared;
    std::thread FThread;
};
