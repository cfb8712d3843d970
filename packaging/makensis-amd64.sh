#!/bin/sh
# makensis for a 64-bit installer: the amd64 stubs, set before CPack's
# script (whose template has no place for the target).
exec "${TOLVAR_MAKENSIS:-makensis}" "-XTarget amd64-unicode" "$@"
