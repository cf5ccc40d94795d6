/*
 * Runs a program as a child process with its output captured in files, and offers helpers that
 * read files and pick result lines out of that output. dp_run chains dp_start, which puts
 * DP_BINARY in front of the arguments, dp_start_command, which forks, and dp_wait, which reaps the
 * child and turns its files into a DpRun. The ScratchDir passed in must outlive the wait, since
 * the output files live in it.
 */
#include "e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

static double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ScratchDir::ScratchDir() {
  // mkdtemp rewrites the X's in place, so the template must be a writable array; on failure path
  // stays empty, which tells the destructor to delete nothing.
  char tmpl[] = "/tmp/dp_e2e_XXXXXX";
  char* made = mkdtemp(tmpl);
  path = made ? made : "";
}

ScratchDir::~ScratchDir() {
  if (!path.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
}

DpChild dp_start(const ScratchDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> command{DP_BINARY};
  command.insert(command.end(), args.begin(), args.end());
  return dp_start_command(dir, command);
}

DpChild dp_start_command(const ScratchDir& dir, const std::vector<std::string>& command) {
  static int serial;
  DpChild child{};
  // The counter keeps apart the output files of children that share a directory: the first start
  // gets .run1.out and .run1.err.
  std::string stem = dir.path + "/.run" + std::to_string(++serial);
  child.out_path = stem + ".out";
  child.err_path = stem + ".err";
  std::vector<char*> argv;
  for (const std::string& a : command) argv.push_back((char*)a.c_str());
  argv.push_back(nullptr);
  child.started = now_seconds();
  child.pid = fork();
  if (child.pid == 0) {
    int out = open(child.out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(child.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Leaves by _exit, so the child does not flush stdio buffers or run exit handlers inherited
    // from the parent; 127 stands for a failed open or exec.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return child;
}

DpRun dp_wait(const DpChild& child) {
  DpRun run{};
  int st = 0;
  if (child.pid <= 0 || waitpid(child.pid, &st, 0) != child.pid) {
    run.status = -1;
    return run;
  }
  run.seconds = now_seconds() - child.started;
  // A death by signal becomes 128 plus its number, so SIGKILL (9) reads as 137 and is not taken
  // for an exit code of 9.
  run.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  run.out = read_text(child.out_path);
  run.err = read_text(child.err_path);
  unlink(child.out_path.c_str());
  unlink(child.err_path.c_str());
  return run;
}

DpRun dp_run(const ScratchDir& dir, const std::vector<std::string>& args) {
  return dp_wait(dp_start(dir, args));
}

void dp_signal(const DpChild& child, int sig) {
  // A failed fork leaves pid at -1, and kill with -1 would signal every process this user may
  // signal.
  if (child.pid > 0) kill(child.pid, sig);
}

std::string read_text(const std::string& path) { return read_bytes(path); }

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

void write_bytes(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}

std::vector<std::string> lines_with(const std::string& text, const std::string& needle) {
  std::vector<std::string> found;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) found.push_back(line);
  return found;
}

std::string result_line(const std::string& out) {
  std::istringstream in(out);
  std::string line, found;
  while (std::getline(in, line))
    if (line.rfind("time: ", 0) == 0) found = line;
  return found;
}

bool parse_result(const std::string& line, double* time_sec, double* rate, std::string* unit) {
  static const std::regex shape(
      R"(^time: ([0-9]+\.[0-9]{6}) sec; rate: \{ ([0-9]+\.[0-9]{5}) \} (MB/s|iops|sync/s);$)");
  std::smatch m;
  if (!std::regex_match(line, m, shape)) return false;
  *time_sec = std::strtod(m[1].str().c_str(), nullptr);
  *rate = std::strtod(m[2].str().c_str(), nullptr);
  *unit = m[3].str();
  return true;
}
