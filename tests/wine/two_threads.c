/* One thread ends while another runs: what every benchmark run of the
 * program does (its worker ends while the main thread and the system's
 * own threads go on). Under an emulation that cannot run this, a failed
 * benchmark run says nothing about the program. Prints "ok". */
#include <stdio.h>
#include <windows.h>

static volatile LONG stop;

static DWORD WINAPI idle(LPVOID arg) {
    (void)arg;
    while (!stop) Sleep(1);
    return 0;
}

static DWORD WINAPI brief(LPVOID arg) {
    (void)arg;
    Sleep(10);
    return 0;
}

int main(void) {
    HANDLE bg = CreateThread(NULL, 0, idle, NULL, 0, NULL);
    HANDLE h = CreateThread(NULL, 0, brief, NULL, 0, NULL);
    if (!bg || !h) return 2;
    WaitForSingleObject(h, INFINITE);
    stop = 1;
    WaitForSingleObject(bg, INFINITE);
    CloseHandle(h);
    CloseHandle(bg);
    puts("ok");
    return 0;
}
