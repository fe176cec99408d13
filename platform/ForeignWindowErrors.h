#pragma once

/** Keeps X errors about the windows of our own helper processes from ending the process.

    A page's window belongs to its helper process and is embedded into ours. When the
    helper dies, the window vanishes at once, and requests that our process (JUCE's
    embedding code) still makes on it fail with BadWindow. Inside a host without an X
    error handler of its own, Xlib's default handler would then end the host. Errors
    about windows of a helper's X connection are dropped; every other error goes on to
    the handler that was installed before.

    Threading: tolerate() on the message thread; the handler runs on whichever thread
    made the failing request and reads only atomics.
*/
class ForeignWindowErrors
{
public:
    /** From now on, errors about any window of the X client that created `window` are
        dropped. Does nothing while the process has no X connection library loaded. */
    static void tolerate (unsigned long window);
};
