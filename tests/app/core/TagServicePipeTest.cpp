// The tag service refuses a named pipe at once ("File not found.") instead of
// waiting for a writer, and leaves it as it was.
#include "app/core/AppPaths.h"
#include "app/core/TagService.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace testsupport;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kTimeoutSeconds = 20;

// Loads and saves the pipe in a child process that an alarm ends should it
// block: 0 when both failed with "File not found.", 1 when not, -1 when the
// child did not finish in time.
int LoadAndSaveGuarded(const fs::path& pipe) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(kTimeoutSeconds);
        TTagService service;
        TAudioTag tag;
        const bool loaded = service.LoadTag(FromPath(pipe), tag);
        const bool loadRefused = !loaded && service.GetLastError() == QStringLiteral("File not found.");
        tag.FileName = FromPath(pipe);
        tag.Title = QStringLiteral("x");
        const bool saved = service.SaveTag(tag);
        const bool saveRefused = !saved && service.GetLastError() == QStringLiteral("File not found.");
        ::_exit(loadRefused && saveRefused ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(TagServicePipe, LoadAndSaveRefuseAtOnce) {
    TempDir dir;
    const fs::path pipe = dir / "song.mp3";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(LoadAndSaveGuarded(pipe), 0);
    struct stat st {};
    ASSERT_EQ(::lstat(pipe.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // No backup was made beside it.
    EXPECT_EQ(ListFolder(dir.Path()), std::vector<std::string>{"song.mp3"});
}
