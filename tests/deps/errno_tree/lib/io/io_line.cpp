// A portable file that names the thread's error code only where the check
// must not look: comments (errno, GetLastError) and literals.
#include "os/os.h"

static const char *suffix = " (errno=%d: %s)";
static const char quote = '"';

int report(int status) {
    int errno_text = os_status_code(status);  // a name that holds the word
    return errno_text + (suffix[0] == quote);
}
