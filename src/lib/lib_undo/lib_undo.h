// Exit-time undo registry.
//
// Once undo_init has run, the tracked-file layer registers an action for
// every open handle and every created file; whatever is still registered
// when the process ends (normal exit, fatal error, Ctrl-C) is undone newest
// first. Without undo_init every registration is refused and nothing is
// done at exit.
#pragma once

// How a key is stored and compared.
enum {
    UNDO_KEY_PTR = 0,  // pointer-sized value, compared for identity
    UNDO_KEY_STR = 1,  // string; the registry keeps its own copy, compared by content
};

// An undo action: gets the key it was registered with; the result is ignored.
typedef int (*undo_action_fn)(void *key);

// Installs the registry: its lock, the exit-time run and the Ctrl-C
// handler that ends the process with status 255. 0; -1 when already done.
int undo_init(void);

// Registers action(key), newest first. -1 when the registry is not
// initialised, the action is null, or memory for the entry or key runs out.
int undo_add(undo_action_fn action, const void *key, int kind);

// Removes the newest entry with this action and a matching key. Nothing
// when the registry is not initialised. An entry that is not there is a
// caller bug: prints "BUG in src\lib\lib_undo:107" and exits with status 254.
void undo_remove(undo_action_fn action, const void *key);

// 1 when an entry with this action and a matching key is registered.
int undo_has(undo_action_fn action, const void *key);

// Runs and removes every entry, newest first (the exit-time run).
void undo_run_all(void);

// 1 once undo_init has succeeded.
int undo_active(void);

// Threads that transfer on tracked handles hold the registry while they do:
// an interrupt stops them before it closes the handles. A holder that sees
// undo_stopping() (a relaxed read, cheap enough for every request) calls
// undo_park() instead of its next transfer. undo_hold parks at once when the
// stop is already asked for. Holds nest (a count per call). Thread-safe.
void undo_hold(void);
void undo_release(void);
int undo_stopping(void);
// Gives up the calling thread's hold and sleeps until the process ends.
[[noreturn]] void undo_park(void);

// The ending of an interrupt (undo_init installs it for Ctrl-C with status
// 255): stops the holders and waits until they have stopped, runs and
// removes every entry and ends the process with status. Returns at once
// when the normal exit is already cleaning up. Works without undo_init too
// (then only the holders are stopped). Call it on a control handler's
// thread, never inside a signal handler.
void undo_interrupt(int status);
