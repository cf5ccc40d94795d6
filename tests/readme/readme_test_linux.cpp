// Every command the README shows ("    $ command" in its indented blocks) is
// run here, so that the README cannot drift from the program again. The
// lines under a command are its standard output: compared line by line (the
// figures of result and latency lines, which change from run to run, as
// "#"), or as a JSON document by its keys when the first line is "{".
//
// `diskpulse` is the binary under test (first on PATH). Make targets run with
// -n (the target exists and expands), except `make install`, which installs
// the binary under test into a scratch DESTDIR.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/child.h"

namespace {

namespace fs = std::filesystem;

const std::string kSource = fs::path(DP_TEST_SRC_DIR).parent_path().parent_path().string();

struct Shown {
    int line;  // 1-based line of the command in the README
    std::string command;
    std::vector<std::string> output;  // the lines shown under it
};

std::vector<Shown> shown_commands(const std::string &text) {
    std::vector<Shown> out;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    Shown *open = nullptr;
    while (std::getline(in, line)) {
        n++;
        if (line.rfind("    $ ", 0) == 0) {
            out.push_back(Shown{n, line.substr(6), {}});
            open = &out.back();
        } else if (open != nullptr && line.rfind("    ", 0) == 0) {
            open->output.push_back(line.substr(4));
        } else if (open != nullptr && line.empty()) {
            open->output.push_back("");  // inside the block, unless the block ends here
        } else {
            open = nullptr;
        }
    }
    for (Shown &s : out)
        while (!s.output.empty() && s.output.back().empty()) s.output.pop_back();
    return out;
}

struct Ran {
    int status;
    std::string out;
};

Ran run_shell(const std::string &command, const std::string &dir) {
    std::string script = "cd '" + dir + "' && PATH='" + dir + "/bin':\"$PATH\" && " + command;
    Ran r{-1, ""};
    // The script goes to the shell on standard input, so it needs no quoting.
    FILE *p = popen(("/bin/sh -s <<'DP_README_EOF'\n" + script + "\nDP_README_EOF\n").c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) v.push_back(line);
    return v;
}

// Tabs expanded to 8-column stops, as the README shows them, trailing blanks
// dropped (the header ends its command line with one), and the figures of the
// lines whose values change from run to run masked.
std::string masked(const std::string &line) {
    static const std::regex number("[0-9]+(\\.[0-9]+)?");
    std::string s;
    for (char c : line) {
        if (c == '\t')
            s.append(8 - s.size() % 8, ' ');
        else
            s.push_back(c);
    }
    while (!s.empty() && s.back() == ' ') s.pop_back();
    if (s.rfind("time: ", 0) == 0 || s.rfind("lat: ", 0) == 0)
        return std::regex_replace(s, number, "#");
    return s;
}

// The same keys at every level (arrays by their first element).
void same_keys(const nlohmann::json &shown, const nlohmann::json &got, const std::string &at) {
    ASSERT_EQ(shown.type(), got.type()) << at;
    if (shown.is_object()) {
        std::vector<std::string> a, b;
        for (auto it = shown.begin(); it != shown.end(); ++it) a.push_back(it.key());
        for (auto it = got.begin(); it != got.end(); ++it) b.push_back(it.key());
        ASSERT_EQ(a, b) << at;
        for (auto it = shown.begin(); it != shown.end(); ++it)
            same_keys(it.value(), got[it.key()], at + "." + it.key());
    } else if (shown.is_array() && !shown.empty() && !got.empty()) {
        same_keys(shown[0], got[0], at + "[0]");
    }
}

}  // namespace

TEST(Readme, EveryShownCommandRunsAsShown) {
    std::ifstream f(kSource + "/README.md");
    std::stringstream text;
    text << f.rdbuf();
    std::vector<Shown> shown = shown_commands(text.str());
    ASSERT_GE(shown.size(), 8u) << "README commands not found under " << kSource;

    char tmpl[] = "/tmp/dp_readme_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    fs::create_directories(dir + "/bin");
    fs::create_symlink(DP_BINARY, dir + "/bin/diskpulse");

    for (const Shown &s : shown) {
        SCOPED_TRACE("README line " + std::to_string(s.line) + ": " + s.command);
        std::string command = s.command;
        int want_status = s.command.find("--help") != std::string::npos ? 1 : 0;
        std::string installed = dir + "/inst";
        if (command.rfind("make ", 0) == 0) {
            std::string target = command.substr(5, command.find_first_of(" #", 5) - 5);
            if (target == "install")
                command = "make -s -C '" + kSource + "' install DESTDIR='" + installed + "' BIN='" +
                          DP_BINARY + "'";
            else
                command = "make -n -C '" + kSource + "' " + target + " >/dev/null";
        }
        Ran r = run_shell(command, dir);
        EXPECT_EQ(r.status, want_status) << r.out;
        if (s.command.rfind("make install", 0) == 0) {
            for (const char *file :
                 {"/usr/local/bin/diskpulse", "/usr/local/share/man/man1/diskpulse.1",
                  "/usr/local/share/bash-completion/completions/diskpulse"})
                EXPECT_TRUE(fs::exists(installed + file)) << file;
            Ran v = run_shell("'" + installed + "/usr/local/bin/diskpulse' --version", dir);
            EXPECT_EQ(v.out, "diskpulse 1.6.0\n");
            Ran man =
                run_shell("MANWIDTH=80 man -l '" + installed +
                              "/usr/local/share/man/man1/diskpulse.1' 2>&1 | grep -c -e '--json'",
                          dir);
            EXPECT_NE(man.out, "0\n") << "man page without --json";
            Ran comp = run_shell("bash <<'BASH_EOF'\n. '" + installed +
                                     "/usr/local/share/bash-completion/completions/diskpulse'\n"
                                     "COMP_WORDS=(diskpulse --js); COMP_CWORD=1; _diskpulse\n"
                                     "echo \"${COMPREPLY[@]}\"\nBASH_EOF",
                                 dir);
            EXPECT_EQ(comp.out, "--json\n");
        }
        if (s.output.empty()) continue;
        if (s.output[0] == "{") {
            std::string shown_doc;
            for (const std::string &l : s.output) shown_doc += l + "\n";
            nlohmann::json a = nlohmann::json::parse(shown_doc, nullptr, false);
            nlohmann::json b = nlohmann::json::parse(r.out, nullptr, false);
            ASSERT_FALSE(a.is_discarded()) << "the README's document does not parse";
            ASSERT_FALSE(b.is_discarded()) << r.out;
            same_keys(a, b, "");
            continue;
        }
        std::vector<std::string> got = lines_of(r.out);
        ASSERT_EQ(got.size(), s.output.size()) << r.out;
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(masked(got[i]), masked(s.output[i]));
    }
    fs::remove_all(dir);
}
