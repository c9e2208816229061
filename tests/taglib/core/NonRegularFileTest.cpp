// Loads and saves of a named pipe return at once with "cannot open" results
// and leave the pipe as it was; a symbolic link to a file still works.
#include "platform/rtl/FileUtils.h"
#include "support/TestSupport.h"
#include "taglib/core/Detection.h"
#include "taglib/core/Tags.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

// The limit holds for one step, since each step gets its own child and so its own alarm.
constexpr unsigned kTimeoutSeconds = 20;

// One operation to try on the pipe. Run gives the library's result as a plain int, so that loads,
// saves, detection and removal can share one table and one runner.
struct TStep {
    const char* Name;
    std::function<int(const fs::path&)> Run;
    // Result codes differ from class to class, so the same refusal is 4 from the APEv2 tag and 3
    // from the ID3v1 tag.
    int Expected;
};

// Every entry builds its own tag object, so nothing loaded or set in one step reaches the next.
// The pipe itself is shared by all of them.
const TStep kSteps[] = {
    {"container load", [](const fs::path& p) { TTags t; return t.LoadFromFile(p); }, tagsCannotOpen},
    {"ID3v2 load", [](const fs::path& p) { TID3v2Tag t; return t.LoadFromFile(p, true); }, id3v2CannotOpen},
    {"APEv2 load", [](const fs::path& p) { TAPEv2Tag t; return t.LoadFromFile(p); }, 4},
    {"ID3v1 load", [](const fs::path& p) { TID3v1Tag t; return t.LoadFromFile(p); }, 3},
    {"detection", [](const fs::path& p) { return DetectAudioFormat(p); }, dafUnknown},
    {"container save",
     [](const fs::path& p) {
         TTags t;
         t.SetText(u"TITLE", u"x");
         return t.SaveToFile(p, ttAutomatic);
     },
     tagsCannotOpen},
    {"ID3v2 save",
     [](const fs::path& p) {
         TID3v2Tag t;
         t.SetText(u"TIT2", u"x", teUnicode);
         return t.SaveToFile(p, true);
     },
     id3v2CannotOpen},
    {"APEv2 save",
     [](const fs::path& p) {
         TAPEv2Tag t;
         t.SetText(u"Title", u"x");
         return t.SaveToFile(p);
     },
     4},
    {"ID3v1 save",
     [](const fs::path& p) {
         TID3v1Tag t;
         t.Title.append(u"x");
         return t.SaveToFile(p, true);
     },
     3},
    {"removal", [](const fs::path& p) { return RemoveTagFromFile(p, ttAutomatic); }, tagsFileNotFoundOrNoData},
    {"WMA load", [](const fs::path& p) { TWMATag t; return t.LoadFromFile(p); }, wmaNotFound},
    {"WMA save",
     [](const fs::path& p) {
         TWMATag t;
         return t.SaveToFile(p);
     },
     wmaNotFound},
};

// Runs the step in a child process that an alarm ends should it block, so
// that a fault here fails the test instead of hanging it. The step's result,
// or -1 when the child did not finish in time.
int RunGuarded(const TStep& step, const fs::path& p) {
    int fds[2];
    // -2 tells a failed setup from the -1 of a child that did not finish.
    if (::pipe(fds) != 0) return -2;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(kTimeoutSeconds);
        // A plain open of a FIFO for reading blocks until a writer appears. That is the hang the
        // alarm cuts short by killing the child with SIGALRM.
        const int result = step.Run(p);
        // The exit status is 0 only when the whole int went through. Leaving with _exit skips the
        // exit handlers and stream buffers the child copied from the test process.
        const bool written = ::write(fds[1], &result, sizeof result) == static_cast<ssize_t>(sizeof result);
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    // Waiting before reading cannot deadlock: one int fits into the pipe's buffer, so the child's
    // write does not need a reader.
    int status = 0;
    ::waitpid(pid, &status, 0);
    int result = -1;
    // A child killed by the alarm has not exited normally, so the read is skipped and -1 stands.
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0) || ::read(fds[0], &result, sizeof result) != sizeof result)
        result = -1;
    ::close(fds[0]);
    return result;
}

}  // namespace

TEST(NonRegularFile, PipeIsRefusedAtOnceAndLeftAlone) {
    TempDir dir;
    const fs::path pipe = dir / "song.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    // The pair shows the distinction the steps depend on: the path is there, but it does not count
    // as a file.
    EXPECT_FALSE(FileExists(pipe));
    EXPECT_TRUE(PathExists(pipe));
    for (const TStep& step : kSteps) {
        EXPECT_EQ(RunGuarded(step, pipe), step.Expected) << step.Name;
        struct stat st {};
        // Checked after each step, so that a save which replaced the pipe is reported under its
        // own name; lstat looks at the entry without opening it.
        ASSERT_EQ(::lstat(pipe.c_str(), &st), 0) << step.Name;
        EXPECT_TRUE(S_ISFIFO(st.st_mode)) << step.Name;
    }
    // A temporary file left behind by a refused save would show up here as a second entry.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}

TEST(NonRegularFile, LinkToAFileLoadsAndSaves) {
    TempCopy f("mp3/mutagen23.mp3");
    const fs::path link = f.Path().parent_path() / "link.mp3";
    fs::create_symlink(f.Path(), link);
    EXPECT_TRUE(FileExists(link));
    TTags tags;
    ASSERT_EQ(tags.LoadFromFile(link), tagsSuccess);
    EXPECT_EQ(tags.GetText(u"TITLE"), u"Sine Caf\u00e9");
    tags.SetText(u"TITLE", u"Through the link");
    ASSERT_EQ(tags.SaveToFile(link, ttAutomatic), tagsSuccess);
    TTags again;
    // Reading back through the real path proves that the save reached the target.
    ASSERT_EQ(again.LoadFromFile(f.Path()), tagsSuccess);
    EXPECT_EQ(again.GetText(u"TITLE"), u"Through the link");
    // A save that renamed a new file over the given path would have turned the link into a regular
    // file.
    EXPECT_TRUE(fs::is_symlink(link));
}
