#!/bin/sh
# The engine sidecar of a bundle built without a real engine: the stand-in engine shipped inside
# the bundle, found from this file's own place so the bundle can move. The system's Python, which
# the package depends on, never one found first on the person's PATH; and -B, so that no compiled
# files are left beside the scripts (run as root, they would outlive the package's removal).
here=$(dirname "$(readlink -f "$0")")
exec /usr/bin/python3 -B "$here/../lib/standin/tovra_standin.py" "$@"
