// The command line as the test entry takes it: the option parser, number
// parsing, the cross-option and count checks, the run choice and the
// testcase lines of the header. Input: the arguments, separated by NUL bytes.
//
// Usage errors and fatal errors end the process; here exit() is wrapped
// (-Wl,--wrap=exit) and jumps back to the target, which then starts the
// next input from reset option state. mlockall is never really called.
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "harness/fatal.h"
#include "harness/header.h"
#include "harness/opt.h"
#include "test/run_choice.h"
#include "test/test_options.h"

static jmp_buf escape;
static bool in_target;

extern "C" [[noreturn]] void __real_exit(int status);
extern "C" [[noreturn]] void __wrap_exit(int status) {
    if (in_target) longjmp(escape, 1);
    __real_exit(status);
}

// os_mm_mlockall(): -0 would lock the fuzzer's whole address space.
extern "C" int __wrap__Z14os_mm_mlockallv(void) {
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > 4096) return 0;
    std::vector<std::string> args = fuzz_split(data, size, '\0', 64);
    std::vector<char *> argv;
    static char prog[] = "diskpulse";
    argv.push_back(prog);
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    opt_reset();
    // The long options' targets too: a text of the last input is gone.
    for (const LongOptionSpec *o = test_long_options; o->name != nullptr; o++) {
        if (o->target == nullptr) continue;
        if (o->type == OPT_STRING)
            *(char **)o->target = nullptr;
        else
            *(int32_t *)o->target = 0;
    }
    opt_disable_defaults(TEST_WITHDRAWN_DEFAULTS);
    run_header_callback = print_testcase;
    opt_check_callback = test_check_options;
    opt_time = 10;
    opt_loops = 0;
    opt_limit = 0x80000000LL;
    test_override_options();
    in_target = true;
    if (setjmp(escape) == 0) {
        opt_parse((int)argv.size() - 1, argv.data(), 0, TEST_OPTIONAL_MASK, test_long_options);
        if ((uint64_t)opt_limit < (uint64_t)opt_size)
            fatal_hook("*limit* (%lld) can't be less then *size* (%lld)\n", (long long)opt_limit,
                       (long long)opt_size);
        test_check_counts();
        RunOptions options = test_run_options();
        RunChoice choice;
        run_choose(&options, &choice);
        print_testcase();
    }
    in_target = false;
    return 0;
}
