#!/usr/bin/env bash
# Makes ready what the tool under test runs under, before the tests start it in parallel, and
# shows that it starts: with no argument it prints the usage text and ends with status 1.
#
#   tests/prepare_tool.sh PARVEK
#
# Under wine that means a prefix: on a fresh machine the first start would create one, tell so
# on standard error and race the tests started beside it. The prefix (WINEPREFIX, else
# ~/.wine) is booted here, its output shown only on failure, and its wineserver kept up for a
# minute past its last client, where each start would otherwise pay for a new one. As in the
# other tests, PARVEK_TEST_BINARY and PARVEK_TEST_WRAPPER name the tool and its wrapper.
set -euo pipefail

tool=${PARVEK_TEST_BINARY:-$1}
read -r -a wrapper <<<"${PARVEK_TEST_WRAPPER:-}"

log=$(mktemp)
trap 'rm -f "$log"' EXIT

if ((${#wrapper[@]})) && [[ $(basename "${wrapper[0]}") == wine* ]]; then
  prefix=${WINEPREFIX:-$HOME/.wine}
  server=$(dirname "${wrapper[0]}")/wineserver
  [[ -x $server ]] || server=wineserver
  mkdir -p "$prefix"
  # Status 2: this prefix's server is up already.
  "$server" -p60 2>/dev/null || true
  if ! "${wrapper[0]}" wineboot --init >"$log" 2>&1; then
    echo "prepare_tool: wineboot failed on the prefix $prefix:" >&2
    cat "$log" >&2
    exit 1
  fi
  echo "prepare_tool: wine prefix $prefix is ready"
fi

status=0
"${wrapper[@]}" "$tool" >"$log" 9>&2 2>&1 || status=$?
if ((status != 1)) || ! grep -q '^usage: parvek ' "$log"; then
  echo "prepare_tool: $tool ${wrapper[*]:+under ${wrapper[*]} }did not start: status $status," \
    "and not the usage text but:" >&2
  cat "$log" >&2
  exit 1
fi
echo "prepare_tool: $tool ${wrapper[*]:+under ${wrapper[*]} }starts"
