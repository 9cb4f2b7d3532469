#!/usr/bin/env bash
# `make demo`: shows the engine at work on real data.
#
# DM sessions against the bundled loopback server join this demo when the
# reference host and server land. Until then it walks what the engine
# already does: builds the default device tree, prints it, decodes a server
# package through the SyncML reader and writer in both encodings, and runs
# a server's script of three messages through the command processor
# offline (dmtool replay).
set -euo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
dmtool="$build/tools/dmtool"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== default device tree ($build/data/mgmtree.tre)"
if [ -f "$build/data/mgmtree.tre" ]; then
  "$dmtool" tree show "$build/data/mgmtree.tre"
else
  echo "(not built)"
fi

pkg="$root/tests/syncml/data/server_session_start.xml"
echo
echo "== a server package, XML -> WBXML -> readable XML"
"$dmtool" msg encode --wbxml "$pkg" -o "$work/pkg.wbxml"
printf '%s bytes of WBXML\n' "$(stat -c %s "$work/pkg.wbxml")"
"$dmtool" msg decode "$work/pkg.wbxml"
echo

echo
echo "== credentials for user 'Bruce2', password 'OhBehave', nonce 'Nonce'"
"$dmtool" cred md5 Bruce2 OhBehave --nonce-b64 "$(printf Nonce | base64)"

echo
echo "== a server script through the command processor, offline (dmtool replay)"
replay="$root/tests/tools/replay"
"$dmtool" replay --tree "$build/data" --auth basic --server-pass secret \
  "$replay/script.xml" "$replay/script_next.xml" "$replay/script_end.xml"
