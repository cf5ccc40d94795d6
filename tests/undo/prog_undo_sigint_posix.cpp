// Child for the Ctrl-C test: optionally installs the undo registry, creates
// one file and opens two that already exist (one of them with the create
// flag) through the tracked layer, says "ready" and waits to be interrupted.
//
//   prog_undo_sigint DIR undo|plain|undo-thread
//
// undo-thread first starts a thread that knows nothing of the registry and
// keeps the console signals unblocked, so that the signal may land there.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "lib_undo/lib_undo.h"
#include "os/os.h"

int main(int argc, char **argv) {
    if (argc != 3) return 3;
    std::string dir = argv[1];
    if (strcmp(argv[2], "undo-thread") == 0)
        std::thread([] {
            for (;;) os_sleep(1000);
        }).detach();
    if (strcmp(argv[2], "plain") != 0 && undo_init() != 0) return 4;

    os_file_t created, existing, existing_create;
    if (file_open_tracked((dir + "/created").c_str(), &created,
                          OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE) != 0)
        return 5;
    char data[] = "new data";
    int64_t off = 0;
    if (os_file_write_at(created, data, sizeof data, &off) != 0) return 6;
    if (file_open_tracked((dir + "/existing").c_str(), &existing, OS_FILE_READ | OS_FILE_WRITE) !=
        0)
        return 7;
    if (file_open_tracked((dir + "/existing2").c_str(), &existing_create,
                          OS_FILE_CREATE | OS_FILE_READ | OS_FILE_WRITE) != 0)
        return 8;

    printf("ready\n");
    fflush(stdout);
    for (int i = 0; i < 300; i++) os_sleep(100);
    return 9;  // nobody interrupted us
}
