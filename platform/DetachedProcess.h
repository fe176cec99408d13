#pragma once

/** Starts a program detached from the calling process: a child forks the program's
    process and exits at once (it is reaped here), so the program belongs to init,
    runs in a session of its own and never stays a zombie of ours. No shell takes
    part: the program gets its arguments as they are.

    Between fork and exec only async-signal-safe calls are made (the caller may have
    other threads), so everything the child needs is prepared before the fork.

    Threading: any thread.
*/
class DetachedProcess
{
public:
    /** What the detached process runs: it must exec or _exit, never return. With an
        exec report, reportFd is the write end of a close-on-exec pipe: an exec
        that works closes it without a word, a failure writes its errno there. Without
        one it is -1. */
    using Body = void (*) (void* context, int reportFd);

    /** Runs body(context, reportFd) in the detached process. With waitForExec the
        call returns once the body's exec has worked (true) or failed (false);
        otherwise once the detached process exists. False when a fork failed. */
    static bool start (Body body, void* context, bool waitForExec);

    /** For a body: closes every descriptor above the standard three but reportFd,
        then executes the file (searching PATH when asked) with argv; a failure is
        written to reportFd and ends the process with status 127. */
    [[noreturn]] static void execute (const char* file, char* const* argv, int reportFd, bool searchPath) noexcept;
};
