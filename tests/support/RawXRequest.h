#pragma once

/** Makes one X request on a window by id, on a connection of its own, and waits for
    the server's answer, as embedding code does on a window that may have vanished.
    False when there is no display. */
bool makeRawXRequestOn (unsigned long window);
