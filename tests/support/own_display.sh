#!/usr/bin/env bash
# Runs a test command on a virtual X display of its own, which ends with it.
#
# Tests run in parallel, and some of them act on what a display has only one of: the
# pointer (FakePointer presses into the page through XTest), the input focus, and the
# X server's free client slots (a test has another client take the ids of a helper
# that has ended). On a shared display such tests would move each other's pointer or
# skip; on displays of their own they never meet.
# Xvfb picks a free display number itself and reports it (-displayfd), so parallel
# starts never race for one.
set -uo pipefail

folder=$(mktemp -d)
server=
cleanUp() {
    if [ -n "$server" ]; then
        kill "$server" 2>/dev/null
        wait "$server" 2>/dev/null
    fi
    rm -rf "$folder"
}
trap cleanUp EXIT
trap 'exit 143' TERM INT

mkfifo "$folder/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$folder/display" 2>"$folder/log" &
server=$!

# A bound that only a broken server reaches: it starts in well under a second.
if ! read -r -t 60 number < "$folder/display" || [ -z "$number" ]; then
    echo "own_display.sh: Xvfb did not start:" >&2
    cat "$folder/log" >&2
    exit 1
fi

DISPLAY=":$number" "$@"
