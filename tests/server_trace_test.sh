#!/usr/bin/env bash
# The order of the end of a run, as the real system saw it. Under Wine the
# real `reg` has always deleted the key before the uninstaller goes on, and a
# flush of the hive changes nothing visible, so no outcome of a run can show
# that the uninstaller looked at the key and had the hive written before its
# own file left. The wineserver can: run in the foreground with -d1 it writes
# every request of every process, in the order it took them, to its standard
# error. This test reads that trace of one whole run from inside the
# installation and one from a copy elsewhere, and checks, in the trace's order:
#   1. `reg` deletes the key (the last `delete_key` of reg's own process;
#      Wine's background processes make many of their own), then
#   2. the uninstaller looks at the key and finds it gone (`open_key` of
#      ...\Uninstall\Nuvra answered OBJECT_NAME_NOT_FOUND), then
#   3. the uninstaller flushes the user's hive (`flush_key` of the handle it
#      opened on \Registry\User\<SID>), and only then
#   4. the first rename (`set_fd_name_info`) or deletion (`set_fd_disp_info`,
#      or `create_file` with FILE_DELETE_ON_CLOSE) of a file uninstall.exe.
# Only a trace that shows it served the whole run counts: the start of the
# uninstaller's and reg's first threads (init_first_thread) and their ends
# (*killed*) are all in it. A server that gave up the prefix's lock after
# the check that it is up leaves an untraced one to serve the run, and its
# trace then tells nothing: the run is made again.
#
# The request names are the wineserver's own, from its protocol definition
# (server/protocol.def in Wine's source, whose `@REQ(name)` entries the
# trace prints as `name( ... )`). A Wine that renames one of them fails this
# test at the step that looks for it, with the name it could not find: the
# test never passes for want of a request.
#
#   NUVRA_WINE=8|10 WINEPREFIX=... bash tests/server_trace_test.sh PATH/TO/uninstall.exe
set -euo pipefail

# shellcheck source=scripts/wine-lib.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../scripts/wine-lib.sh"
wine_test_start "$@"
registered="$win_install\\uninstall.exe"
staging="C:\\users\\$wine_user\\nuvra-staging\\uninstall.exe"
work=$(mktemp -d)
failed=0

# shellcheck disable=SC2317 # the trap runs it (shellcheck 0.9 misses that)
cleanup() {
  rm -rf -- "$work" "$wine_install" "$wine_profile/nuvra-staging"
  settle_prefix
}
trap cleanup EXIT

# A small installation, registered as installers do.
stage() {
  rm -rf -- "$wine_install" "$wine_profile/nuvra-staging"
  mkdir -p -- "$wine_install/bin" "$wine_install/resources/locales" "$wine_profile/nuvra-staging"
  cp -- "$exe" "$wine_install/uninstall.exe"
  cp -- "$exe" "$wine_profile/nuvra-staging/uninstall.exe"
  echo app >"$wine_install/Nuvra.exe"
  echo dll >"$wine_install/bin/helper.dll"
  echo pak >"$wine_install/resources/locales/de.pak"
  "$wine" reg add "$uninstall_key" /v UninstallString /d "\"$registered\"" /f >/dev/null 2>&1
  "$wine" reg add "$uninstall_key\\Details" /v Size /d 1 /f >/dev/null 2>&1
}

# The whole run started as `$1`, under a server that traces it into `$2`.
traced_run() {
  local program=$1 trace=$2
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w 2>/dev/null || true
  # A server that is still on its way out holds the prefix's lock for a
  # moment, and a new one then gives up at once: started again until one
  # stays up, so that the run is never served by an untraced server.
  local server attempt
  for attempt in $(seq 50); do
    # Persistent (-p): a server that lingers only the default few seconds
    # after the warm-up ends is gone before a slow start of the run (Wine
    # 10's wrapper enters its root first), which then gets an untraced one.
    "$wineserver" -f -d1 -p 2>"$trace" &
    server=$!
    sleep 0.2
    if kill -0 "$server" 2>/dev/null; then
      # The first program starts Wine's own background processes; the run
      # under test comes after it. A server still starting (Wine 10's
      # wrapper enters its root first) may not yet hold the lock, and the
      # warm-up then starts an untraced one: only a trace that holds the
      # warm-up's own start shows that the traced server serves.
      "$wine" cmd /c exit </dev/null >/dev/null 2>&1 || true
      if grep -q 'init_first_thread() = 0' "$trace"; then
        break
      fi
      "$wineserver" -k 2>/dev/null || true
      "$wineserver" -w 2>/dev/null || true
      kill "$server" 2>/dev/null || true
    fi
    wait "$server" || true
    if ((attempt == 50)); then
      echo "the traced wineserver did not start: $(head -c 2000 "$trace")" >&2
      return 1
    fi
  done
  "$wine" "$program" -headless </dev/null >"$work/out" 2>"$work/err" || true
  # The trace is whole only once the server has exited.
  "$wineserver" -k 2>/dev/null || true
  wait "$server" || true
}

# Reads a trace; prints what failed, and nothing when the order holds. A
# trace that cannot show it served the whole run (the uninstaller's process
# from its first thread's start to its end, and reg's likewise) prints
# "incomplete: ..." instead: a server that was not the traced one may have
# served part of it, and such a trace tells nothing either way.
check_order() {
  # The trace writes strings with every backslash doubled: the key as reg's
  # command line names it, and as the uninstaller opens it below HKCU.
  local key=${uninstall_key//\\/\\\\}
  KEY=$key SUBKEY=${key#HKCU\\\\} awk '
    # "0024: name( ... )" is a request of thread 0024; "0024: name() = ..."
    # its reply; "0024: *killed* exit_code=0" the end of thread 0024.
    function thread(line) { return substr(line, 1, index(line, ":") - 1) }
    function field(line, name,   at, rest) {
      at = index(line, " " name "=")
      if (at == 0) { return "" }
      rest = substr(line, at + length(name) + 2)
      sub(/[ ,)}].*/, "", rest)
      return rest
    }
    {
      t = thread($0)
      body = substr($0, length(t) + 3)
    }
    # Which process each thread is of: a first thread says so in the reply
    # to its init_first_thread, and a thread a process starts in itself
    # (process=ffffffff, the current one) in the reply to new_thread.
    body ~ /^init_first_thread\(\) = 0 / { process[t] = field(body, "pid"); firstof[field(body, "pid")] = t; started[t] = NR; next }
    body ~ /^new_thread\(/ && body ~ /process=ffffffff/ { wantthread[t] = 1; next }
    body ~ /^new_thread\(\) = 0 / && wantthread[t] { process[field(body, "tid")] = process[t]; wantthread[t] = 0; next }
    body ~ /^\*killed\*/ { ended[t] = NR; next }
    # The uninstaller is the thread that starts reg to delete the key; reg
    # is the process that start makes.
    body ~ /^new_process\(/ && body ~ /reg\.exe/ && index(body, "delete " ENVIRON["KEY"] " ") {
      if (uninstaller == "") { uninstaller = t; wantreg = 1 }
      next
    }
    body ~ /^new_process\(\) = 0 / && t == uninstaller && wantreg { regpid = field(body, "pid"); wantreg = 0; next }
    uninstaller == "" { next }
    # reg: every delete_key of a thread of reg'"'"'s own process.
    body ~ /^delete_key\(/ { if (regpid != "" && process[t] == regpid) { deleted = NR }; next }
    t != uninstaller { next }
    # The uninstaller from here on.
    body ~ /^open_key\(/ && body ~ /name=L"\\\\Registry\\\\User\\\\S-/ { wanthive = 1; next }
    body ~ /^open_key\(/ && index(body, ENVIRON["SUBKEY"] "\"") { wantlook = 1; next }
    body ~ /^open_key\(\) = / {
      if (wanthive && body ~ /= 0 /) { hive[field(body, "hkey")] = 1 }
      if (wantlook && body ~ /OBJECT_NAME_NOT_FOUND/ && looked == 0 && deleted > 0) { looked = NR }
      wanthive = 0; wantlook = 0; next
    }
    body ~ /^flush_key\(/ && (field(body, "hkey") in hive) && flushed == 0 && looked > 0 { flushed = NR; next }
    body ~ /^create_file\(/ && body ~ /uninstall\.exe"/ {
      pending = 1
      options = field(body, "options")
      # FILE_DELETE_ON_CLOSE (0x00001000, the low bit of the fourth hex
      # digit from the right): a deletion in itself.
      if (index("13579bdfBDF", substr(options, length(options) - 3, 1)) > 0 && touched == 0) { touched = NR }
      next
    }
    body ~ /^create_file\(\) = 0 / && pending { own[field(body, "handle")] = 1; pending = 0; next }
    body ~ /^create_file\(\) = / { pending = 0; next }
    (body ~ /^set_fd_name_info\(/ || body ~ /^set_fd_disp_info\(/) && (field(body, "handle") in own) && touched == 0 { touched = NR; next }
    END {
      if (uninstaller == "") { print "incomplete: no new_process of reg.exe deleting the key"; exit }
      if (!(uninstaller in started)) { print "incomplete: the uninstaller started before the trace"; exit }
      if (!(uninstaller in ended)) { print "incomplete: the uninstaller did not end within the trace"; exit }
      if (regpid == "" || !(regpid in firstof)) { print "incomplete: reg did not start within the trace"; exit }
      if (!(firstof[regpid] in ended)) { print "incomplete: reg did not end within the trace"; exit }
      if (deleted == 0) { print "no delete_key by reg'"'"'s own process"; exit }
      if (looked == 0) { print "no look at the key (open_key ...Uninstall\\Nuvra: OBJECT_NAME_NOT_FOUND) after reg deleted it"; exit }
      if (flushed == 0) { print "no flush_key of the user hive after the look"; exit }
      if (touched == 0) { print "no rename (set_fd_name_info) or deletion (set_fd_disp_info, delete-on-close create_file) of uninstall.exe"; exit }
      if (touched < deleted) { print "uninstall.exe renamed or deleted (line " touched ") before reg deleted the key (line " deleted ")"; exit }
      if (touched < flushed) { print "uninstall.exe renamed or deleted (line " touched ") before the flush (line " flushed ")"; exit }
    }
  ' "$1"
}

# A run whose trace cannot show that it served the whole run is run again,
# a few times; one that never can fails, saying so.
readonly kTraceAttempts=5

for from in inside copy; do
  stage
  program=$registered
  if [[ $from == copy ]]; then
    program=$staging
  fi
  trace=$work/trace-$from.txt
  expected="Nuvra Uninstaller starting...
Removing installation directory: $win_install
Nuvra has been successfully uninstalled."
  for attempt in $(seq "$kTraceAttempts"); do
    if ((attempt > 1)); then
      stage
    fi
    traced_run "$program" "$trace"
    problem=$(check_order "$trace")
    if [[ $problem != incomplete:* ]]; then
      break
    fi
    echo "note (from $from, attempt $attempt): the trace cannot tell: ${problem#incomplete: }"
  done
  if [[ $(tr -d '\r' <"$work/out") != "$expected" || -s $work/err ]]; then
    problem="the run did not end as a whole run does: $(cat "$work/out" "$work/err")"
  elif [[ -e $wine_install ]]; then
    problem="the installation directory is still there"
  fi
  if [[ -n $problem ]]; then
    echo "FAIL (from $from): $problem"
    failed=1
  else
    echo "ok (from $from): reg's delete_key, the look, the hive's flush_key, then uninstall.exe"
  fi
  rm -f -- "$wine_profile"/Temp/nuvra-uninstall-*.tmp "$wine_profile"/AppData/Local/Temp/nuvra-uninstall-*.tmp
done
exit "$failed"
