#pragma once

/** Keeps X errors about the windows of our page embedding, and X errors of our own
    requests, from ending the process.

    A page's window belongs to its helper process and is made inside a socket window
    of ours. Either can vanish while requests about it are on their way: the helper
    dies and its window goes at once, a socket is destroyed while the host still walks
    the window tree (the X input focus may sit in the page). Requests made on them then
    fail with BadWindow, on our X connection or on the host's, and inside a host
    without an X error handler of its own Xlib's default handler would end the host.

    Errors about a window named here are dropped, also after the window has been
    destroyed, and so are errors about any window of a helper's X client while that
    client lives (its popups, and a page's window before the helper has named it).
    Once a client has gone, the server gives its ids to the next client that
    connects, which may be one of the host's: from then on only the exact windows
    named stay covered. Errors on this module's own X connection (JUCE's) are dropped
    whatever window they name: they come from our requests, which the host never
    made, and its handler could only end the process over them (JUCE looks up where
    the input focus is and walks up from that window, which another program may
    destroy in between). Every other error, the host's requests about its own windows
    among them, goes on to the handler that was installed before.

    Threading: any thread; the handler runs on whichever thread made the failing
    request and reads only atomics (and the display of JUCE's connection).
*/
class ForeignWindowErrors
{
public:
    /** From now on, errors about `window` (a socket of ours or a helper's window) are
        dropped, for as long as it is among the last `remembered` windows named. Does
        nothing while the process has no X connection library loaded. */
    static void tolerate (unsigned long window);

    /** Like tolerate, and until forgetClientOf (window): errors about any window of
        the X client that made `window`. Call it for a helper's window, and
        forgetClientOf when that helper has ended. */
    static void tolerateClientOf (unsigned long window);
    static void forgetClientOf (unsigned long window);

    /** How many windows are remembered: far more than an instance ever has on screen
        or recently let go of, so a window is forgotten long after its last request. */
    static constexpr int remembered = 256;
};
