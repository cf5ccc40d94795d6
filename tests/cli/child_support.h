// Runs a program as a child and collects what it printed and how it ended.
#pragma once

#include <string>
#include <vector>

struct ChildResult {
  std::string out;  // standard output
  std::string err;  // standard error
  int status;       // exit status, or 128 + signal number
};

// Runs `program` with `args` (argv[0] is `program`) in directory `cwd`
// (null: the current one), standard input from /dev/null.
ChildResult run_child(const std::string& program, const std::vector<std::string>& args,
                      const char* cwd = nullptr);

// A fresh directory under /tmp, removed with everything in it by the
// destructor.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
};
