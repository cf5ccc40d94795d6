// The exit-time undo registry: its list logic in this process, its exit
// behaviour in death-test children, and Ctrl-C on a real child program.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "lib_undo/lib_undo.h"
#include "os/os.h"
#include "support/scratch.h"

namespace {

// A failed stat of whatever cause counts as absent.
bool exists(const std::string &name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// Truncates an existing file. A failed ASSERT here returns from this helper, not from the calling
// test.
void touch(const std::string &name, const char *text) {
    FILE *f = fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}

// Filled by log_a and log_b inside a death-test child. The child works on its own copy, so entries
// do not carry over to other tests.
std::vector<std::string> undo_log;

// A null key is spelled out, since building a string from a null pointer is undefined.
int log_a(void *key) {
    undo_log.push_back(std::string("a:") + (key ? (const char *)key : "null"));
    return 0;
}

// Takes the key as a number and does not dereference it, so values such as 5 can serve as pointer
// keys.
int log_b(void *key) {
    undo_log.push_back("b:" + std::to_string((intptr_t)key));
    return -1;  // ignored
}

// Writes to stderr because that is the stream a death test matches against its pattern.
int print_action(void *key) {
    fprintf(stderr, "%s\n", (const char *)key);
    return 0;
}

// Everything here runs in forked death-test children, so that each starts
// with a registry that was never initialised (this process never installs
// it) and sees the paths the parent made.
struct Registry : testing::Test {
    // The fast style runs the statement straight after the fork. The threadsafe style would start
    // the program again and rerun the test body, making new scratch paths in the child.
    static void SetUpTestSuite() { GTEST_FLAG_SET(death_test_style, "fast"); }
};
TEST_F(Registry, UninitialisedRefusesAndIgnores) {
    // The pattern is anchored at both ends, so a BUG line or other stray output fails the test.
    EXPECT_EXIT(
        {
            int added = undo_add(log_a, "x", UNDO_KEY_STR);
            undo_remove(log_a, "never added");  // no BUG line without a registry
            undo_run_all();
            fprintf(stderr, "added=%d has=%d active=%d\n", added, undo_has(log_a, "x"),
                    undo_active());
            exit(0);
        },
        testing::ExitedWithCode(0), "^added=-1 has=0 active=0\n$");
}

TEST_F(Registry, SecondInitFails) {
    // The refused second init must keep the existing list: the entry added before it still runs at
    // exit, once, after the line with the two results.
    EXPECT_EXIT(
        {
            int first = undo_init();
            undo_add(print_action, "still here", UNDO_KEY_STR);
            int second = undo_init();
            fprintf(stderr, "%d %d\n", first, second);
            exit(0);
        },
        testing::ExitedWithCode(0), "^0 -1\nstill here\n$");
}

TEST_F(Registry, RunsNewestFirstAtExit) {
    // Newest first lets a handle be closed before its file is deleted. The removed third entry
    // prints nothing, and the exit status 3 survives the undo run.
    EXPECT_EXIT(
        {
            undo_init();
            undo_add(print_action, "delete file", UNDO_KEY_STR);
            undo_add(print_action, (void *)"close handle", UNDO_KEY_PTR);
            undo_add(print_action, "third", UNDO_KEY_STR);
            undo_remove(print_action, "third");
            exit(3);
        },
        testing::ExitedWithCode(3), "^close handle\ndelete file\n$");
}

TEST_F(Registry, RemovingWhatWasNeverAddedIsABug) {
    // The block has no exit of its own: undo_remove must end the process with 254, and the
    // remaining entry still runs. Four backslashes in the literal stand for one in the output,
    // after C++ and the regex have each halved them.
    EXPECT_EXIT(
        {
            undo_init();
            undo_add(print_action, "other", UNDO_KEY_STR);
            undo_remove(print_action, "missing");
        },
        testing::ExitedWithCode(254), "^BUG in src\\\\lib\\\\lib_undo:107\nother\n$");
    // An entry is found by action and key together, so an equal key alone does not match.
    EXPECT_EXIT(
        {
            undo_init();
            undo_add(log_a, "k", UNDO_KEY_STR);
            undo_remove(log_b, "k");  // same key, other action
        },
        testing::ExitedWithCode(254), "BUG in src\\\\lib\\\\lib_undo:107\n");
}

TEST_F(Registry, ListLogic) {
    // Exit codes 10 to 16 tell which check failed. Changing name to "/Xmp/file" after the add
    // shows that the registry holds its own copy. The last run has b:5, a:null and b:6 in order of
    // adding and logs them reversed. It also empties the list, so the second run leaves the log at
    // three lines.
    EXPECT_EXIT(
        {
            undo_init();
            // Null action refused.
            if (undo_add(nullptr, "x", UNDO_KEY_STR) != -1) exit(10);
            // String keys are copied and match by content.
            char name[] = "/tmp/file";
            if (undo_add(log_a, name, UNDO_KEY_STR) != 0) exit(11);
            name[1] = 'X';
            if (!undo_has(log_a, "/tmp/file") || undo_has(log_a, name)) exit(12);
            // Same action and key twice: one remove takes one entry.
            undo_add(log_a, "/tmp/file", UNDO_KEY_STR);
            undo_remove(log_a, "/tmp/file");
            if (!undo_has(log_a, "/tmp/file")) exit(13);
            undo_remove(log_a, "/tmp/file");
            if (undo_has(log_a, "/tmp/file")) exit(14);
            // Pointer keys compare as values; null string keys match null.
            undo_add(log_b, (void *)(intptr_t)5, UNDO_KEY_PTR);
            undo_add(log_a, nullptr, UNDO_KEY_STR);
            if (!undo_has(log_a, nullptr) || undo_has(log_b, (void *)(intptr_t)6)) exit(15);
            undo_add(log_b, (void *)(intptr_t)6, UNDO_KEY_PTR);
            undo_run_all();
            std::string got;
            for (const std::string &s : undo_log) got += s + ";";
            fprintf(stderr, "%s\n", got.c_str());
            undo_run_all();  // empty now
            exit(undo_log.size() == 3 ? 0 : 16);
        },
        testing::ExitedWithCode(0), "^b:6;a:null;b:5;\n$");
}

// ------------------------------------------------ tracked files at exit

TEST_F(Registry, CreatedFilesGoAtExitExistingOnesStay) {
    ScratchDir scratch;
    const std::string &dir = scratch.path;
    // With an empty path the names below would land in the root directory.
    ASSERT_FALSE(dir.empty());
    // Built before the fork, so the child creates the files under the names the parent checks
    // afterwards.
    std::string created = dir + "/created", closed = dir + "/closed", deleted = dir + "/deleted";
    std::string existed = dir + "/existed";
    touch(existed, "old");
    // One file is left open, one is closed and deleted, and one is closed but not deleted. Closing
    // alone does not cancel the deletion at exit. The empty pattern accepts any stderr text, so
    // the exit code and the files decide.
    EXPECT_EXIT(
        {
            undo_init();
            os_file_t a;
            os_file_t b;
            os_file_t c;
            os_file_t d;
            if (file_open_tracked(created.c_str(), &a, OS_FILE_CREATE | OS_FILE_WRITE) != 0)
                exit(10);
            // Created and deleted during the run: nothing left to do at exit.
            if (file_open_tracked(deleted.c_str(), &b, OS_FILE_CREATE | OS_FILE_WRITE) != 0 ||
                file_close_tracked(b) != 0 || file_delete_tracked(deleted.c_str()) != 0)
                exit(11);
            // Opened with the create flag, but it was there before.
            if (file_open_tracked(existed.c_str(), &c,
                                  OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE) != 0)
                exit(12);
            // Created and closed, not deleted during the run.
            if (file_open_tracked(closed.c_str(), &d, OS_FILE_CREATE | OS_FILE_WRITE) != 0 ||
                file_close_tracked(d) != 0)
                exit(13);
            exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(exists(created));
    EXPECT_FALSE(exists(deleted));
    EXPECT_FALSE(exists(closed));
    // The create flag does not matter: deletion is registered for a file that the open itself
    // made.
    EXPECT_TRUE(exists(existed));
}

TEST_F(Registry, FailedTrackedDeleteStaysRegistered) {
    ScratchDir scratch;
    const std::string &dir = scratch.path;
    std::string name = dir + "/pinned";
    // The immutable flag makes the delete fail even for root; setting it needs a privilege, and
    // the child exits with 20 if it can't. The failed delete returns 1 and keeps its entry. The
    // old flags are put back before exit, so the registry's own attempt can succeed.
    EXPECT_EXIT(
        {
            undo_init();
            os_file_t h;
            if (file_open_tracked(name.c_str(), &h, OS_FILE_CREATE | OS_FILE_WRITE) != 0) exit(10);
            long flags = 0;
            if (ioctl(h, FS_IOC_GETFLAGS, &flags) != 0) exit(20);  // no file attributes here
            long pinned = flags | FS_IMMUTABLE_FL;
            if (ioctl(h, FS_IOC_SETFLAGS, &pinned) != 0) exit(20);
            int rc = file_delete_tracked(name.c_str());
            ioctl(h, FS_IOC_SETFLAGS, &flags);
            if (file_close_tracked(h) != 0) exit(11);
            fprintf(stderr, "delete=%d\n", rc);
            exit(0);  // the registry deletes it now
        },
        testing::ExitedWithCode(0), "^delete=1\n$");
    EXPECT_FALSE(exists(name));
}

TEST_F(Registry, OpenStreamsAreClosedCompleteAtExit) {
    ScratchDir scratch;
    const std::string &dir = scratch.path;
    std::string made = dir + "/made.gz", existed = dir + "/existed.gz";
    // Made beforehand so that the file survives the exit and its content can be read back.
    touch(existed, "");
    // Such a short text can still sit in the compressor's buffer until the stream is finished, so
    // the exit run has to close the streams, not merely the handles.
    EXPECT_EXIT(
        {
            undo_init();
            os_file_t a;
            os_file_t b;
            char text[] = "compressed text";
            if (gzfile_open(made.c_str(), &a, OS_FILE_CREATE | OS_FILE_WRITE, 9, 0) != 0 ||
                gzfile_open(existed.c_str(), &b, OS_FILE_CREATE | OS_FILE_WRITE, 9, 0) != 0)
                exit(10);
            if (gzfile_write(a, text, sizeof text, nullptr) != 0 ||
                gzfile_write(b, text, sizeof text, nullptr) != 0)
                exit(11);
            exit(0);  // neither stream closed
        },
        testing::ExitedWithCode(0), "");
    EXPECT_FALSE(exists(made));
    // Read back with zlib itself, independently of the gzfile functions under test.
    gzFile z = gzopen(existed.c_str(), "rb");
    ASSERT_NE(z, nullptr);
    char back[64] = {};
    // The count includes the terminating zero that sizeof text wrote: 15 characters and one more
    // make 16.
    EXPECT_EQ(gzread(z, back, sizeof back), (int)sizeof "compressed text");
    EXPECT_STREQ(back, "compressed text");
    gzclose(z);
}

// ------------------------------------------------- Ctrl-C on a real child

// Killed and reaped if a failed check leaves it running.
struct Child {
    pid_t pid = -1;
    int out = -1;
    ~Child() {
        if (out >= 0) close(out);
        // waitpid with WNOHANG returns 0 while the child still runs, and reaps it if it has ended.
        // The test for a positive pid matters, since kill with -1 would signal every process it
        // may.
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

// A failed pipe or fork leaves pid at -1, which the caller checks.
void start_child(Child &c, const std::string &dir, const char *mode) {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::string prog = std::string(DP_PROG_DIR) + "/prog_undo_sigint";
    c.pid = fork();
    if (c.pid == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(prog.c_str(), prog.c_str(), dir.c_str(), mode, (char *)nullptr);
        // Reached when execl fails. _exit skips the exit handlers and buffers copied from the test
        // process.
        _exit(127);
    }
    // With this end still open here, read_line would see no end of file if the child died early.
    close(fds[1]);
    c.out = fds[0];
}

// Reads up to a newline, which it drops, or to end of file or an error; a child that dies early
// gives an empty line.
std::string read_line(int fd) {
    std::string line;
    char ch;
    while (read(fd, &ch, 1) == 1 && ch != '\n') line += ch;
    return line;
}

struct SignalCase {
    const char *mode;
    int sig;
    bool exits_255;  // else killed by the signal
    bool created_gone;
};

TEST(CtrlC, InterruptedChildCleansUpOnlyWithRegistry) {
    // The plain row is the control: SIGINT kills the child and its file stays, so the cleanup in
    // the other rows comes from the registry.
    static const SignalCase cases[] = {
        {"undo", SIGINT, true, true},
        {"undo", SIGTERM, true, true},
        {"undo", SIGHUP, true, true},
        {"undo-thread", SIGINT, true, true},  // a thread that does not block it
        {"plain", SIGINT, false, false},
    };
    for (const SignalCase &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode << " signal " << c.sig);
        ScratchDir scratch;
        const std::string &dir = scratch.path;
        touch(dir + "/existing", "before");
        touch(dir + "/existing2", "before");
        // Declared after scratch and so destroyed first: a child still running is killed before
        // its directory goes.
        Child child;
        start_child(child, dir, c.mode);
        ASSERT_GT(child.pid, 0);
        // The child says "ready" once the registry is installed and its files are open, so the
        // signal can't come too early. A child that ignores it ends by itself after 300 sleeps of
        // 100 ms, which bounds the wait below.
        ASSERT_EQ(read_line(child.out), "ready");
        kill(child.pid, c.sig);
        int status = 0;
        ASSERT_EQ(waitpid(child.pid, &status, 0), child.pid);
        // Already reaped, so the destructor has nothing left to kill.
        child.pid = -1;
        if (c.exits_255) {
            ASSERT_TRUE(WIFEXITED(status)) << status;
            EXPECT_EQ(WEXITSTATUS(status), 255);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), c.sig);
        }
        EXPECT_EQ(exists(dir + "/created"), !c.created_gone);
        EXPECT_TRUE(exists(dir + "/existing"));
        EXPECT_TRUE(exists(dir + "/existing2"));
    }
}

}  // namespace
