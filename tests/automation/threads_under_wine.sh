#!/usr/bin/env bash
# Pendrax.dll and Ferrolux from many threads at once, each run a fresh
# process under Wine: 8 threads create, load the same MP3, count and free,
# and end together (Pendrax directly, in eight rounds: one thread after
# another and all at once in turn; Ferrolux through its class factory). A
# fault that strikes one run in ten is caught with 96% certainty in 30 runs
# of each kind.
#   threads_under_wine.sh <bin folder> [runs per kind]
set -euo pipefail
bin=$(cd "$1" && pwd)
runs=${2:-30}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cp "$FIXTURES/mp3/mutagen23.mp3" "$dir/song.mp3"
song=$(timeout 30 winepath -w "$dir/song.mp3")
pendrax=$(timeout 30 winepath -w "$bin/Pendrax.dll")
server=$(timeout 30 winepath -w "$bin/Ferrolux.dll")

# One run: a kind and a number; its outcome lands in a file of its own. A
# hang ends at the time limit and counts as a failure.
one() {
  local kind=$1 n=$2 rc=0
  case "$kind" in
    pendrax) timeout 30 wine "$bin/PendraxThreads.exe" "$pendrax" "$song" 8 8 mixed ;;
    server) timeout 30 wine "$bin/FerroluxClient.exe" concurrent "$server" "$song" ;;
  esac >"$dir/$kind.$n.log" 2>&1 || rc=$?
  echo "$rc" >"$dir/$kind.$n.rc"
}
export -f one
export bin dir song pendrax server

start=$SECONDS
for kind in pendrax server; do
  for n in $(seq 1 "$runs"); do echo "$kind $n"; done
done | xargs -P 6 -L 1 bash -c 'one "$0" "$1"'

failed=0
for kind in pendrax server; do
  bad=0
  for n in $(seq 1 "$runs"); do
    rc=$(cat "$dir/$kind.$n.rc")
    if [ "$rc" != 0 ]; then
      bad=$((bad + 1))
      [ "$rc" = 124 ] && what="hung" || what="exit $rc"
      echo "$kind run $n: $what: $(grep -m1 -E 'FAILED|Unhandled|fault' "$dir/$kind.$n.log" || true)"
    fi
  done
  echo "$kind: $((runs - bad)) of $runs runs passed"
  failed=$((failed + bad))
done
echo "threads under wine: $((SECONDS - start)) s"
[ "$failed" = 0 ] || { echo "threads under wine: $failed runs failed"; exit 1; }
echo "threads under wine: ok"
