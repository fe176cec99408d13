#pragma once

/** Counts write() calls made on the calling thread while a Scope is alive. The test
    binary provides its own write for this, forwarding to the C library's.

    On Linux, posting a message to the message thread writes to the message queue's
    socket, so a count of 0 shows that the thread posted nothing (and wrote nowhere).

    Not available under the address or thread sanitizer, which intercept write
    themselves (the thread sanitizer orders threads by it): a test that needs it skips
    its check there (WriteCounter::unavailableReason).
*/
class WriteCounter
{
public:
    static bool isAvailable() noexcept;

    static constexpr const char* unavailableReason =
        "write counting is off: the sanitizer's runtime intercepts write (the normal build checks this)";

    class Scope
    {
    public:
        Scope() noexcept;
        ~Scope();

        /** Writes on this thread since the scope began. */
        int count() const noexcept;

    private:
        int startCount;
        bool wasCounting;
    };
};
