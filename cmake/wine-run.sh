#!/bin/sh
# Runs a Windows test executable under Wine, quietly and without Mono/Gecko prompts.
WINEDEBUG=-all
WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG WINEDLLOVERRIDES
exec wine "$@"
