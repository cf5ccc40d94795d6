// Every command the README shows ("    $ command" in its indented blocks) is
// run here, so that the README cannot drift from the program again. The
// lines under a command are its standard output: compared line by line (the
// figures of result, latency, service-time and repeat lines, which change from run to run, as
// "#"), or as a JSON document by its keys when the first line is "{".
// The other command lines of the documents are run for their exit status:
// the README's indented `diskpulse`, `mpirun` and `cmake` lines (a trailing
// "\" continues one), its inline `diskpulse ...` and `make ...` commands, and
// the EXAMPLES of every man page in doc/.
//
// `diskpulse` and `diskpulse-mpi` are the binaries under test (first on PATH,
// and build/diskpulse-mpi). Commands run in a scratch directory; those that
// name /mnt run in a mount namespace of their own with the scratch
// directory's mnt/ bound over /mnt. Make targets run with -n (the target
// exists and expands), except `make install`, which installs the binaries
// under test into a scratch DESTDIR.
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

// Commands the test cannot run here, each with the reason.
const struct {
    const char *prefix;
    const char *reason;
} kExempt[] = {
    {"mpirun --hostfile", "needs the hosts of its host file, reachable by password-less ssh"},
    {"cmake ",
     "the Windows cross-build: `make windows` runs it (checked with -n here, built by "
     "`make test-windows`)"},
};

// Exit statuses other than 0 that a shown command has.
const struct {
    const char *part;
    int status;
} kStatus[] = {
    {"--help", 1},
    {"-u 4194304G", 2},            // refused by the memory check
    {"--reqs 1024 --verify", 2},  // finds the block changed with dd
};

int want_status(const std::string &command) {
    for (const auto &k : kStatus)
        if (command.find(k.part) != std::string::npos) return k.status;
    return 0;
}

const char *exempt_reason(const std::string &command) {
    for (const auto &e : kExempt)
        if (command.rfind(e.prefix, 0) == 0) return e.reason;
    return nullptr;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) v.push_back(line);
    return v;
}

// An indented line that is a command, not output: diskpulse with options,
// mpirun or cmake.
bool command_line(const std::string &text) {
    return text.rfind("diskpulse -", 0) == 0 || text.rfind("mpirun ", 0) == 0 ||
           text.rfind("cmake ", 0) == 0;
}

// The README's command lines that are not "$" commands: indented ones
// (continued over lines ending in "\") and inline `diskpulse -...` and
// `make ...` ones.
std::vector<Shown> other_commands(const std::string &text) {
    std::vector<Shown> out;
    bool continued = false;
    static const std::regex inline_command(
        "`((?:[A-Z_]+=[^ `]+ )*(?:make [a-z-]+|diskpulse -[^`]*))`");
    std::vector<std::string> lines = lines_of(text);
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &line = lines[i];
        int n = (int)i + 1;
        if (continued) {
            size_t start = line.find_first_not_of(' ');
            out.back().command += " " + line.substr(start == std::string::npos ? 0 : start);
        } else if (line.rfind("    ", 0) == 0 && line.rfind("    $ ", 0) != 0 &&
                   command_line(line.substr(4))) {
            out.push_back(Shown{n, line.substr(4), {}});
        } else {
            for (std::sregex_iterator it(line.begin(), line.end(), inline_command), end; it != end;
                 ++it)
                out.push_back(Shown{n, (*it)[1].str(), {}});
            continue;
        }
        std::string &c = out.back().command;
        continued = !c.empty() && c.back() == '\\';
        if (continued) c.pop_back();
        while (!c.empty() && c.back() == ' ') c.pop_back();
    }
    return out;
}

// The commands of a man page's EXAMPLES section (its ".B" lines).
std::vector<Shown> man_examples(const std::string &text) {
    std::vector<Shown> out;
    bool examples = false;
    std::vector<std::string> lines = lines_of(text);
    for (size_t n = 1; n <= lines.size(); n++) {
        const std::string &line = lines[n - 1];
        if (line.rfind(".SH ", 0) == 0) examples = line == ".SH EXAMPLES";
        if (!examples || line.rfind(".B ", 0) != 0) continue;
        std::string c;
        for (size_t i = 3; i < line.size(); i++) {
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == '-') continue;
            c.push_back(line[i]);
        }
        out.push_back(Shown{(int)n, c, {}});
    }
    return out;
}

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
    if (command.find(" /mnt/") != std::string::npos)
        script = "unshare --mount --propagation private /bin/sh -s <<'DP_MNT_EOF'\nmount --bind '" +
                 dir + "/mnt' /mnt && " + script + "\nDP_MNT_EOF";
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

// Tabs expanded to 8-column stops, as the README shows them, trailing blanks
// dropped (the header ends its command line with one), and the figures of the
// lines whose values change from run to run masked: result and latency lines,
// and the rows of a preset's table, whose columns also move with the widths of
// their figures.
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
    if (s.rfind("time: ", 0) == 0 || s.rfind("lat: ", 0) == 0 || s.rfind("svc: ", 0) == 0 ||
        s.rfind("repeat: ", 0) == 0)
        return std::regex_replace(s, number, "#");
    static const std::regex preset_row("^(SEQ|RND)[0-9]+[MK] Q[0-9]+T[0-9]+ (read|write) ");
    static const std::regex blanks(" +");
    if (std::regex_search(s, preset_row))
        return std::regex_replace(std::regex_replace(s, number, "#"), blanks, " ");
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

std::string read_text(const std::string &path) {
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}

// A scratch directory with the binaries under test where the documents'
// commands look for them, and the directories their /mnt names use.
std::string scratch_with_binaries() {
    char tmpl[] = "/tmp/dp_readme_XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "";
    std::string dir = tmpl;
    fs::create_directories(dir + "/bin");
    fs::create_directories(dir + "/build");
    fs::create_directories(dir + "/mnt/nfs");
    fs::create_directories(dir + "/mnt/lustre");
    fs::create_symlink(DP_BINARY, dir + "/bin/diskpulse");
    if (std::string(DP_MPI_BINARY).empty()) return dir;
    fs::create_symlink(DP_MPI_BINARY, dir + "/bin/diskpulse-mpi");
    fs::create_symlink(DP_MPI_BINARY, dir + "/build/diskpulse-mpi");
    return dir;
}

}  // namespace

TEST(Readme, EveryShownCommandRunsAsShown) {
    std::vector<Shown> shown = shown_commands(read_text(kSource + "/README.md"));
    ASSERT_GE(shown.size(), 8u) << "README commands not found under " << kSource;
    ASSERT_STRNE(DP_MPI_BINARY, "") << "diskpulse-mpi is not built (make deps-mpi)";

    std::string dir = scratch_with_binaries();
    ASSERT_NE(dir, "");

    for (const Shown &s : shown) {
        SCOPED_TRACE("README line " + std::to_string(s.line) + ": " + s.command);
        std::string command = s.command;
        std::string installed = dir + "/inst";
        if (command.rfind("make ", 0) == 0) {
            std::string target = command.substr(5, command.find_first_of(" #", 5) - 5);
            if (target == "install")
                command = "make -s -C '" + kSource + "' install DESTDIR='" + installed + "' BIN='" +
                          DP_BINARY + "' MPI_BIN='" + DP_MPI_BINARY + "'";
            else
                command = "make -n -C '" + kSource + "' " + target + " >/dev/null";
        }
        Ran r = run_shell(command, dir);
        EXPECT_EQ(r.status, want_status(s.command)) << r.out;
        if (s.command.rfind("make install", 0) == 0) {
            for (const char *file : {"/usr/local/bin/diskpulse", "/usr/local/bin/diskpulse-mpi",
                                     "/usr/local/share/man/man1/diskpulse.1",
                                     "/usr/local/share/man/man1/diskpulse-mpi.1",
                                     "/usr/local/share/bash-completion/completions/diskpulse"})
                EXPECT_TRUE(fs::exists(installed + file)) << file;
            Ran mpi = run_shell("man -l '" + installed +
                                    "/usr/local/share/man/man1/diskpulse-mpi.1' 2>&1 | "
                                    "grep -c -e '--oversubscribe'",
                                dir);
            EXPECT_NE(mpi.out, "0\n") << "diskpulse-mpi's man page";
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

// The command lines of the README that show no output, and the man pages'
// examples: each runs and ends with its status.
TEST(Readme, EveryOtherDocumentedCommandRuns) {
    ASSERT_STRNE(DP_MPI_BINARY, "") << "diskpulse-mpi is not built (make deps-mpi)";
    std::vector<Shown> commands = other_commands(read_text(kSource + "/README.md"));
    ASSERT_GE(commands.size(), 10u) << "README commands not found under " << kSource;
    size_t from_readme = commands.size();
    for (const char *page : {"/doc/diskpulse.1", "/doc/diskpulse-mpi.1"}) {
        std::vector<Shown> examples = man_examples(read_text(kSource + page));
        EXPECT_FALSE(examples.empty()) << page << " shows no examples";
        commands.insert(commands.end(), examples.begin(), examples.end());
    }

    std::string dir = scratch_with_binaries();
    ASSERT_NE(dir, "");
    size_t ran = 0;
    for (size_t i = 0; i < commands.size(); i++) {
        const Shown &s = commands[i];
        SCOPED_TRACE(std::string(i < from_readme ? "README" : "man page") + " line " +
                     std::to_string(s.line) + ": " + s.command);
        if (exempt_reason(s.command) != nullptr) continue;
        std::string command = s.command;
        size_t make_at = command.find("make ");
        if (make_at != std::string::npos && (make_at == 0 || command[make_at - 1] == ' ') &&
            command.rfind("diskpulse", 0) != 0)
            command = command.substr(0, make_at) + "make -n -C '" + kSource + "' " +
                      command.substr(make_at + 5) + " >/dev/null";
        // OpenMPI's own allocations left at exit are not this program's leaks.
        if (command.rfind("mpirun ", 0) == 0) command = "ASAN_OPTIONS=detect_leaks=0 " + command;
        Ran r = run_shell(command, dir);
        EXPECT_EQ(r.status, want_status(s.command)) << r.out;
        ran++;
    }
    // The exemptions stay few: everything else ran.
    EXPECT_LE(commands.size() - ran, 3u);
    fs::remove_all(dir);
}
