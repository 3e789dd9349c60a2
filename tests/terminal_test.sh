#!/usr/bin/env bash
# An interactive uninstall in a real terminal: tmux runs uninstall.exe under
# Wine for a throwaway user whose profile path is not ASCII, the test waits
# for the question to be on screen, types y and Enter, and then checks what
# the screen shows and what is left on disk and in the registry. The
# installation is large enough for the removal to take some seconds: its
# status line must show while it runs and be gone from the final screen. Then, with
# cmd as the parent shell, an answer line longer than one console read must
# be consumed whole, so that none of it runs as cmd's next command;
# Ctrl+C at the question must be a plain no, and Ctrl+C during the removal
# must wipe the status line and end the program as the system's handler does.
#
#   WINEPREFIX=... bash tests/terminal_test.sh PATH/TO/uninstall.exe
#
# Exits 0 on success; otherwise names what went wrong and shows the screen.
set -euo pipefail

# shellcheck source=scripts/wine-lib.sh
source "$(dirname -- "${BASH_SOURCE[0]}")/../scripts/wine-lib.sh"
wine_test_start "$@"
# tmux and Wine both need to know the terminal speaks UTF-8.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
tmux_bin=${NUVRA_TMUX:-tmux}

fail() {
  echo "terminal test FAILED: $*" >&2
  if [[ -n ${screen-} ]]; then
    printf '%s\n' "--- screen ---" "$screen" "--------------" >&2
  fi
  exit 1
}

# A private tmux server, so that no one else's sessions are touched.
socket="nuvra-terminal-$$"
session="uninstall"
work=$(mktemp -d)
cleanup() {
  "$tmux_bin" -L "$socket" kill-server 2>/dev/null || true
  rm -rf -- "$work" "$wine_install"
}
trap cleanup EXIT

# Unix path to the Windows path Wine shows for it.
windows_path() {
  local path=${1//\//\\}
  printf 'Z:%s' "$path"
}

# The profile: Latin letters with diacritics and Cyrillic in the user name.
user="Zoë Ñandú Пётр"
home="$work/Users/$user"
install="$home/AppData/Local/nuvra"
programs="$home/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
mkdir -p "$install/bin/plugins" "$install/logs" "$home/Desktop" "$programs" \
  "$home/AppData/Local/nuvra-data"
echo app >"$install/Nuvra.exe"
echo lib >"$install/bin/lib.dll"
echo plugin >"$install/bin/plugins/plugin.dll"
echo shortcut >"$home/Desktop/Nuvra.lnk"
echo shortcut >"$programs/Nuvra.lnk"
echo other >"$home/Desktop/Other.lnk"
echo keep >"$home/AppData/Local/nuvra-data/keep.txt"
# 30,000 small files in 300 folders below $1: some seconds of removal under Wine.
make_large_tree() {
  python3 - "$1" <<'PY'
import os, sys
for p in range(300):
    folder = os.path.join(sys.argv[1], f"package-{p:03d}")
    os.makedirs(folder)
    for m in range(100):
        with open(os.path.join(folder, f"module-{m:02d}.js"), "w") as f:
            f.write("x")
PY
}
make_large_tree "$install/resources"

"$wine" reg add "$uninstall_key" /v DisplayName /d Nuvra /f >/dev/null 2>&1 ||
  fail "could not register the product with reg add"

win_home=$(windows_path "$home")
expected_dir="$win_home\\AppData\\Local\\nuvra"

# Wine hands a program started from Linux its own USERPROFILE and
# LOCALAPPDATA, so they are set inside Wine by cmd, which then starts the
# uninstaller in the same console. cmd finds it in the working directory,
# which spares quoting its path (Wine's argument quoting is not cmd's).
# After it ends the shell waits for a line that never comes: the pane stays
# readable until the trap ends it.
inner="$work/inner.sh"
cat >"$inner" <<EOF
cd $(printf '%q' "$(dirname -- "$exe")")
"$wine" cmd /c "set USERPROFILE=$win_home&& set LOCALAPPDATA=$win_home\\AppData\\Local&& $(basename -- "$exe")"
echo "[exit status \$?]"
read -r _
EOF

"$tmux_bin" -u -L "$socket" -f /dev/null new-session -d -s "$session" -x 200 -y 40 \
  "bash $(printf '%q' "$inner")"

screen=""
# Polls the screen until it contains $1, for at most about $2 seconds.
wait_for() {
  local text=$1 tries=$(($2 * 5))
  for ((i = 0; i < tries; i++)); do
    screen=$("$tmux_bin" -L "$socket" capture-pane -p -J -t "$session" 2>/dev/null) || true
    if [[ $screen == *"$text"* ]]; then
      return 0
    fi
    sleep 0.2
  done
  return 1
}

question="Are you sure you want to uninstall Nuvra? (y/N): "
# capture-pane drops the blank at the end of the line.
wait_for "${question% }" 60 || fail "the question did not appear"
# Nothing may happen before the answer.
[[ -d $install ]] || fail "the install folder went before the answer was typed"
[[ $screen != *"Removing installation directory"* ]] || fail "removal started before the answer"

"$tmux_bin" -L "$socket" send-keys -t "$session" y Enter

# While the removal runs: its status line, counting.
wait_for " entries removed" 60 || fail "no status line showed during the removal"
[[ $screen =~ \ \ [0-9]{1,3}(,[0-9]{3})*\ entries\ removed ]] ||
  fail "the status line does not read '  N entries removed'"
status_seen=${BASH_REMATCH[0]}

wait_for "[exit status" 120 || fail "the uninstaller did not finish"

# The lines on screen, in order; the typed y is echoed after the question.
expected_lines=(
  "Nuvra Uninstaller starting..."
  "${question}y"
  "Removing installation directory: $expected_dir"
  "Nuvra has been successfully uninstalled."
  "[exit status 0]"
)
mapfile -t lines < <(printf '%s\n' "$screen" | sed -e 's/[[:space:]]*$//' | grep -v '^$')
for i in "${!expected_lines[@]}"; do
  want=${expected_lines[$i]%"${expected_lines[$i]##*[![:space:]]}"}
  [[ ${lines[$i]-} == "$want" ]] ||
    fail "line $((i + 1)) is '${lines[$i]-}', expected '$want'"
done
[[ ${#lines[@]} -eq ${#expected_lines[@]} ]] || fail "unexpected extra lines on screen"

# What is left: the neighbours only.
[[ ! -e $install ]] || fail "the install folder is still there: $install"
[[ ! -e $home/Desktop/Nuvra.lnk ]] || fail "the desktop shortcut is still there"
[[ ! -e $programs/Nuvra.lnk ]] || fail "the Start-menu shortcut is still there"
[[ -f $home/Desktop/Other.lnk ]] || fail "Desktop/Other.lnk was removed"
[[ -f $home/AppData/Local/nuvra-data/keep.txt ]] || fail "nuvra-data/keep.txt was removed"
if "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
  "$wine" reg delete "$uninstall_key" /f >/dev/null 2>&1 || true
  fail "the uninstall key is still registered"
fi

echo "terminal test: interactive run passed (status line seen: '$status_seen'): $(printf '%s\n' "$screen" | grep 'Removing installation directory')"

# Second: cmd as the parent shell, and an answer line longer than one console
# read. Whatever of that line the uninstaller left in the console's buffer,
# cmd would read as its next command; the line ends in a command that would
# create a file. The answer is n, so nothing is removed. A line typed ahead,
# right after the answer, is not the uninstaller's: it stays in the console
# for cmd, which runs it.
"$tmux_bin" -L "$socket" kill-session -t "$session" 2>/dev/null || true
marker="$work/injected.txt"
win_marker=$(windows_path "$marker")
shell="$work/shell.sh"
cat >"$shell" <<EOF
cd $(printf '%q' "$(dirname -- "$exe")")
"$wine" cmd
EOF
"$tmux_bin" -u -L "$socket" -f /dev/null new-session -d -s "$session" -x 200 -y 40 \
  "bash $(printf '%q' "$shell")"
wait_for ">" 60 || fail "cmd did not show its prompt"
"$tmux_bin" -L "$socket" send-keys -t "$session" -l "$(basename -- "$exe")"
"$tmux_bin" -L "$socket" send-keys -t "$session" Enter
wait_for "${question% }" 60 || fail "the question did not appear under cmd"
spaces=$(printf '%1023s' '')
"$tmux_bin" -L "$socket" send-keys -t "$session" -l "n${spaces}echo INJECTED> $win_marker"
"$tmux_bin" -L "$socket" send-keys -t "$session" Enter
"$tmux_bin" -L "$socket" send-keys -t "$session" -l "echo typed-ahead"
"$tmux_bin" -L "$socket" send-keys -t "$session" Enter
wait_for "Uninstallation cancelled." 60 || fail "the long answer did not decline"
wait_for $'\ntyped-ahead' 60 || fail "the line typed ahead did not stay for cmd"
# cmd reads its next line only now: a marker command shows when it is back.
"$tmux_bin" -L "$socket" send-keys -t "$session" -l "echo cmd-is-back"
"$tmux_bin" -L "$socket" send-keys -t "$session" Enter
wait_for $'\ncmd-is-back' 60 || fail "cmd did not come back after the uninstaller"
[[ ! -e $marker ]] || fail "the rest of the answer line ran as a command in the parent shell"
[[ -d $home/AppData/Local/nuvra-data ]] || fail "a declined run removed something"
"$tmux_bin" -L "$socket" send-keys -t "$session" -l "exit"
"$tmux_bin" -L "$socket" send-keys -t "$session" Enter
echo "terminal test: the long answer line stayed with the uninstaller, the line typed ahead went to cmd"

# Third: Ctrl+C at the question is a plain no. The console delivers it to
# the uninstaller's handler instead of ending the process: the cancellation
# line and status 0. The uninstaller is started by wine64 alone on its
# console, as a double-click starts it: Wine's cmd has no handler of its own
# and would end on the same Ctrl+C, taking the status with it. (It runs with
# Wine's own profile; a cancelled run looks at none.)
"$tmux_bin" -L "$socket" kill-session -t "$session" 2>/dev/null || true
direct="$work/direct.sh"
cat >"$direct" <<EOF
cd $(printf '%q' "$(dirname -- "$exe")")
"$wine" $(printf '%q' "$(basename -- "$exe")")
echo "[exit status \$?]"
read -r _
EOF
"$tmux_bin" -u -L "$socket" -f /dev/null new-session -d -s "$session" -x 200 -y 40 \
  "bash $(printf '%q' "$direct")"
wait_for "${question% }" 60 || fail "the question did not appear for Ctrl+C"
"$tmux_bin" -L "$socket" send-keys -t "$session" C-c
wait_for "[exit status" 60 || fail "the uninstaller did not end after Ctrl+C"
[[ $screen == *"Uninstallation cancelled."* ]] || fail "Ctrl+C at the question did not cancel"
[[ $screen == *"[exit status 0]"* ]] || fail "Ctrl+C at the question did not end with status 0"
[[ $screen != *"Removing installation directory"* ]] || fail "Ctrl+C at the question went ahead"

echo "terminal test: Ctrl+C at the question is a plain no"

# Last: Ctrl+C once the run has gone ahead is left to the system, whose
# default handler ends the program there and then, after the uninstaller has
# wiped its status line: the shell's next output takes that line, and
# neither the final line nor the cancellation comes. Windows' handler ends
# it with STATUS_CONTROL_C_EXIT (0xC000013A, of which Wine hands Linux the
# low byte, 58), as Wine 10's does; Wine 8's ends it with 0. Started as the third run was, it
# finds its installation in Wine's own profile.
"$tmux_bin" -L "$socket" kill-session -t "$session" 2>/dev/null || true
rm -rf -- "$wine_install"
make_large_tree "$wine_install"
"$tmux_bin" -u -L "$socket" -f /dev/null new-session -d -s "$session" -x 200 -y 40 \
  "bash $(printf '%q' "$direct")"
wait_for "${question% }" 60 || fail "the question did not appear for Ctrl+C in the removal"
"$tmux_bin" -L "$socket" send-keys -t "$session" y Enter
wait_for " entries removed" 60 || fail "no status line showed before Ctrl+C in the removal"
"$tmux_bin" -L "$socket" send-keys -t "$session" C-c
wait_for "[exit status" 60 || fail "the uninstaller did not end after Ctrl+C in the removal"
[[ $screen =~ \[exit\ status\ (0|58)\] ]] || fail "Ctrl+C in the removal did not end as the system's handler ends a program"
# The wiped line is blank up to the cursor, so the shell's line starts it.
[[ $screen != *"entries removed"* && $screen != *"entry removed"* ]] ||
  fail "the status line was not wiped before Ctrl+C ended the run"
mapfile -t lines < <(printf '%s\n' "$screen" | sed -e 's/[[:space:]]*$//' | grep -v '^$')
[[ ${lines[-1]-} =~ ^\[exit\ status\ (0|58)\]$ ]] ||
  fail "the shell's next output does not start its own line: '${lines[-1]-}'"
[[ ${lines[-2]-} == "Removing installation directory: "* ]] ||
  fail "something stands between the removal line and the shell's output: '${lines[-2]-}'"
[[ $screen != *"Nuvra has been successfully uninstalled."* ]] || fail "Ctrl+C in the removal did not end the run"
[[ $screen != *"Uninstallation cancelled."* ]] || fail "Ctrl+C in the removal was taken for a no"
[[ -d $wine_install ]] || fail "the removal finished before Ctrl+C came"

echo "terminal test passed: Ctrl+C in the removal wipes the status line and ends the run as the system's handler does"
