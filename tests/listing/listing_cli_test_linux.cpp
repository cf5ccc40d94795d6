// The `-v` request listings of real runs against listings recorded from an
// earlier build: every kind of run the command line offers must hand out the
// same requests in the same order, with the same offsets, sizes, files,
// kicks and flushes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "listing_support.h"
#include "support/child.h"

namespace {

// "@" stands for a file in the case's own scratch directory; every case
// starts on new files, so file growth draws the same random data.
const char *const kRuns[] = {
    // sequential reads and writes, several passes
    "-f @f -u 1M -s 64k --cached --reqs 40",
    "-f @f -u 256k --iops --cached --reqs 100",
    "-f @f -u 256k --iops --reqs 70",
    "-f @f -u 256k --write --iops --cached --reqs 70",
    "-f @f -u 512k -s 16k -i 1 --cached --reqs 40",
    "-f @f -u 512k -s 16k -i 3 --write --cached --reqs 40",
    "-f @f -u 256k --iops --cached -l 2",
    // shuffled reads and writes, several seeds, pass ends (-l)
    "-f @f -u 512k --rand --iops --cached -r 1 --reqs 300",
    "-f @f -u 512k --rand --iops --cached -r 2 --reqs 140",
    "-f @f -u 512k --rand --iops --cached -r 12345 --reqs 140",
    "-f @f -u 512k --rand --iops --cached -r -7 --reqs 140",
    "-f @f -u 512k --rand --iops -r 21 --reqs 140",
    "-f @f -u 512k --rand --write --iops --cached -r 3 --reqs 200",
    "-f @f -u 256k --rand --iops --cached -r 5 -l 1",
    "-f @f -u 256k --rand --iops --cached -r 5 -l 2",
    "-f @f -u 4k --rand --iops --cached -r 6 --reqs 3",
    "-f @f -u 8k --rand --iops --cached -r 6 --reqs 5",
    // data buffer patterns: the random ones take draws before the shuffle
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 0 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 1 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 2 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 3 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 4 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 5 --reqs 70",
    "-f @f -u 256k --rand --write --iops --cached -r 7 -Y 6 --reqs 70",
    "-f @f -u 256k --rand --iops --cached -r 7 -Y 4 --reqs 70",
    // several workers, offsets between them, several files
    "-f @f -u 1M --rand --iops --cached -r 9 -P 2 -O 64k --reqs 200",
    "-f @f -u 2M -s 64k --cached -P 2 -O 128k --reqs 40",
    "-f @f -u 768k --rand --iops --cached -r 4 -n 3 --reqs 200",
    "-f @f -u 512k -s 32k --cached -n 2 --reqs 40",
    "-f @f -u 768k --rand --iops --cached -r 6 -P 3 --reqs 150",
    "-f @f -u 512k --write --iops --cached -P 2 --reqs 100",
    "-f @a,@b -u 512k --rand --write --iops --cached -r 8 -P 2 --reqs 100",
    // flushes after every -q writes, kicks
    "-f @f -u 256k --fsync -q 4 --cached --reqs 70",
    "-f @f -u 256k --fdatasync -q 3 --rand -r 8 --cached --reqs 70",
    "-f @f -u 128k --fdatasync-async -q 1 --cached --reqs 40",
    "-f @f -u 256k --fsync -q 5 -P 2 --rand -r 15 --cached --reqs 60",
    "-f @f -u 256k --write -X 16k --iops --cached --reqs 70",
    // warm-up, then the measured phase goes on where it stopped
    "-f @f -u 256k --rand --iops --cached -r 10 -T 1 --reqs 50",
    "-f @f -u 256k --iops --cached -T 1 --reqs 50",
    // ranges that are not a multiple of the block, odd block sizes
    "-f @f -u 1030000 --rand --iops --cached -r 11 --reqs 300",
    "-f @f -u 1M -s 12k --cached --reqs 100",
    "-f @f -u 1M -s 12000 --rand --cached -r 12 --reqs 100",
    "-f @f -u 1000000 -s 3000 --write --rand --cached -r 13 --reqs 100",
    // one request in flight at a time: completions come in order
    "-f @f -u 256k --rand --iops --aio -q 1 --cached -r 14 --reqs 80",
};

std::vector<std::string> split(const std::string &s) {
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string w;
    while (in >> w) out.push_back(w);
    return out;
}

std::string replace_all(std::string s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The comparable form of a run: its status and result unit, then the
// "[iodbg]" lines of each thread without the thread number. The set-up
// thread comes first; the workers' groups are sorted, since workers start
// in any order.
std::vector<std::string> normalise(int status, const std::string &out, const std::string &dir) {
    std::vector<std::string> order;
    std::map<std::string, std::vector<std::string>> by_thread;
    std::string unit = "none";
    std::istringstream in(out);
    std::string line;
    const std::string tag = "[iodbg] thread ";
    while (std::getline(in, line)) {
        if (line.rfind("time: ", 0) == 0) unit = line.substr(line.rfind('}') + 2);
        if (line.rfind(tag, 0) != 0) continue;
        size_t colon = line.find(" :  ");
        if (colon == std::string::npos) continue;
        std::string id = line.substr(tag.size(), line.find(' ', tag.size()) - tag.size());
        if (!by_thread.count(id)) order.push_back(id);
        by_thread[id].push_back(replace_all(line.substr(colon + 4), dir + "/", "@"));
    }
    std::vector<std::string> lines = {"status " + std::to_string(status) + " unit " + unit};
    if (order.empty()) return lines;
    std::vector<std::vector<std::string>> workers;
    for (size_t i = 1; i < order.size(); i++) workers.push_back(by_thread[order[i]]);
    std::sort(workers.begin(), workers.end());
    workers.insert(workers.begin(), by_thread[order[0]]);
    for (const auto &w : workers) {
        lines.push_back("-- thread");
        lines.insert(lines.end(), w.begin(), w.end());
    }
    return lines;
}

// Descriptor numbers hang on what the process inherits (a test runner's
// own descriptors, a sanitizer's): each "fd N" becomes "fd #k", k counting
// the distinct descriptors of the listing in order of appearance.
std::vector<std::string> number_fds(const std::vector<std::string> &lines) {
    std::map<std::string, int> seen;
    std::vector<std::string> out;
    for (std::string l : lines) {
        for (size_t at = l.find(" fd "); at != std::string::npos; at = l.find(" fd ", at + 4)) {
            size_t end = at + 4;
            while (end < l.size() && isdigit((unsigned char)l[end])) end++;
            if (end == at + 4) continue;
            std::string fd = l.substr(at + 4, end - at - 4);
            if (!seen.count(fd)) seen[fd] = (int)seen.size() + 1;
            l.replace(at + 4, end - at - 4, "#" + std::to_string(seen[fd]));
        }
        out.push_back(l);
    }
    return out;
}

struct CliRun {
    pid_t pid = -1;
    std::string dir, out;
};

CliRun start(const std::string &binary, const char *run) {
    CliRun c;
    char tmpl[] = "/tmp/dp-listing-XXXXXX";
    c.dir = mkdtemp(tmpl) ? tmpl : "/nonexistent";
    c.out = c.dir + "/.out";
    std::vector<std::string> args = {binary, "-v"};
    for (std::string a : split(run)) args.push_back(replace_all(a, "@", c.dir + "/"));
    c.pid = fork();
    if (c.pid == 0) {
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int fd = open(c.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0) _exit(127);
        dup2(fd, 1);
        dup2(null, 2);
        dup2(null, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return c;
}

ListingCase finish(const CliRun &c, const char *run) {
    int st = 0;
    int status = -1;
    if (c.pid > 0 && waitpid(c.pid, &st, 0) == c.pid)
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    std::ifstream in(c.out, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::error_code ec;
    std::filesystem::remove_all(c.dir, ec);
    return {run, normalise(status, text.str(), c.dir)};
}

}  // namespace

TEST(Listing, CommandLineRunsHandOutTheRecordedRequests) {
    const char *bin_env = getenv("DP_LISTING_BINARY");
    const std::string binary = bin_env ? bin_env : DP_BINARY;
    const size_t runs = sizeof kRuns / sizeof kRuns[0];
    std::vector<ListingCase> got;
    // Each run spends about a second probing the machine: four at a time.
    for (size_t i = 0; i < runs; i += 4) {
        std::vector<CliRun> batch;
        for (size_t j = i; j < runs && j < i + 4; j++) batch.push_back(start(binary, kRuns[j]));
        for (size_t j = 0; j < batch.size(); j++) got.push_back(finish(batch[j], kRuns[i + j]));
    }
    const std::string fixture = std::string(DP_TEST_SRC_DIR) + "/fixture/cli.txt.gz";
    if (!listing_record_dir().empty()) {
        ASSERT_TRUE(listing_write(listing_record_dir() + "/cli.txt.gz", got));
        return;
    }
    std::vector<ListingCase> want;
    ASSERT_TRUE(listing_read(fixture, &want)) << fixture;
    for (ListingCase &c : want) c.lines = number_fds(c.lines);
    for (ListingCase &c : got) c.lines = number_fds(c.lines);
    size_t lines = listing_compare(want, got);
    // Every recorded run succeeded and handed out requests.
    for (const ListingCase &c : want) {
        EXPECT_TRUE(!c.lines.empty() && c.lines[0].rfind("status 0 ", 0) == 0) << c.name;
        EXPECT_GT(c.lines.size(), 4u) << c.name;
    }
    std::cout << runs << " command lines, " << lines << " listing lines compared\n";
}
