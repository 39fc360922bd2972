#!/bin/sh
# The engine sidecar of a bundle built without a real engine: the stand-in engine shipped inside
# the bundle, found from this file's own place so the bundle can move.
here=$(dirname "$(readlink -f "$0")")
exec /usr/bin/env python3 "$here/../lib/standin/tovra_standin.py" "$@"
