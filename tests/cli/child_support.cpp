/*
 * Spawns a program with its output streams redirected to files in a temporary directory, waits for
 * it to end, then reads both files into the result. Using files instead of pipes lets the child
 * print a lot without blocking on a reader. The directory is deleted when the capture object goes
 * out of scope, after both reads.
 */
#include "cli/child_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

static std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const char* cwd) {
  TempDir capture;
  std::string out_path = capture.path + "/out", err_path = capture.path + "/err";

  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into words, which must stay unchanged until the spawn.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  if (cwd != nullptr) posix_spawn_file_actions_addchdir_np(&actions, cwd);

  // Status stays -1 when the spawn fails.
  ChildResult r{"", "", -1};
  pid_t pid;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) == 0) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
    }
    // A child killed by SIGKILL (9) reports 137.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  posix_spawn_file_actions_destroy(&actions);
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  return r;
}

TempDir::TempDir() {
  char templ[] = "/tmp/dp-cli-XXXXXX";
  char* made = mkdtemp(templ);
  if (made != nullptr) path = made;
}

TempDir::~TempDir() {
  // An empty path means mkdtemp failed, leaving nothing to remove.
  if (path.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}
