#pragma once

/** Real pointer events on the X display, through the XTest extension, for tests that
    must reach a foreign window (the embedded page) as a user's mouse would.

    Threading: the test's thread.
*/
class FakePointer
{
public:
    FakePointer();
    ~FakePointer();

    bool isAvailable() const noexcept { return display != nullptr; }

    /** Screen coordinates. */
    void moveTo (int x, int y);
    void press();
    void release();

private:
    void* display = nullptr;
};
