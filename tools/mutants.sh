#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# One-line mutations of the program, each of which some test must catch.
# Builds the committed tree (HEAD) in a scratch worktree under /tmp, then for
# each mutation: applies it, builds, runs the tests named for it and puts
# the file back. Prints one line per mutation, "killed" when a test failed,
# "SURVIVED" when all passed, and exits 1 when any survived or could not be
# applied. Slow (a build and a few tests per mutation): not part of test.sh.
#
# Usage: tools/mutants.sh [NAME-FILTER]   (a grep -E pattern on the names)
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-.}"
jobs="${MUTANTS_JOBS:-8}"
scratch="$(mktemp -d /tmp/mutants-XXXXXX)"
cleanup() {
  git worktree remove --force "$scratch" >/dev/null 2>&1 || rm -rf "$scratch"
}
trap cleanup EXIT
git worktree add --detach --quiet "$scratch" HEAD
cd "$scratch"

# NAME | FILE | TEXT (exactly once in FILE) | REPLACEMENT | TESTS (ctest -R)
# "\n" in TEXT and REPLACEMENT stands for a line break.
mutations=$(cat <<'EOF'
record-wait-1s|capture/capture.cpp|  Delay(kRecordSeconds);\n  uint32_t seen|  Delay(1.0);\n  uint32_t seen|RecordWait
record-read-before-done|capture/capture.cpp|  while (recordPending()) {|  while (false) {|RecordWait|SoundServer
yellow-pause-0.05|analysis/cycle.cpp|  Delay(0.5);|  Delay(0.05);|PitchMode
no-events-after-2s|analysis/cycle.cpp|  Delay(2.0);\n  ProcessSystemEvents();|  Delay(2.0);|PitchMode
zoom-y-axis-without-peak|analysis/cycle.cpp|    if (apmax[j] > 0) {|    if (true) {|Reference
refresh-any-event|analysis/cycle.cpp|  if (event != kEventCommit) {\n    return 0;\n  }\n\n  // The device|  // The device|MeasurementCallback
quit-any-event|app/main_loop.cpp|  if (event == kEventCommit) {\n    quitFlag = 1;|  if (true) {\n    quitFlag = 1;|ShellCallback
help-any-event|app/main_loop.cpp|  if (event == kEventCommit) {\n    err = LaunchExecutable|  if (true) {\n    err = LaunchExecutable|ShellCallback
help-other-command|app/main_loop.cpp|"notepad pianotuning.hlp"|"notepad piano-tuning.hlp"|ShellCallback
sensitivity-colour|app/main_loop.cpp|kAttrTextColor, 0x00FFF0|kAttrTextColor, 0x00FFF1|MainLoop.StartUp
lamp-off-colour|app/main_loop.cpp|kAttrOffColor, kColorYellow|kAttrOffColor, kColorGreen|MainLoop.StartUp
no-focus-on-run|app/panel_setup.cpp|  SetActiveCtrl(panelHandle, PANEL_LED);\n||Initialization
draw-events-exclude-input|platform/ui/events.cpp|  waveInPump();\n  processQtEvents(QEventLoop::AllEvents);\n  return kUiOk;\n}\n\nint GetUserEvent|  waveInPump();\n  processQtEvents(QEventLoop::ExcludeUserInputEvents);\n  return kUiOk;\n}\n\nint GetUserEvent|RealInput
delay-excludes-input|platform/ui/utility.cpp|        processQtEvents(QEventLoop::AllEvents);|        processQtEvents(QEventLoop::ExcludeUserInputEvents);|RealInput
value-reaches-program-at-once|platform/ui/controls.cpp|  if (!userSets(c->kind)) return shownNumber(c, v);|  return shownNumber(c, v);|ValueChanged|ASettingChanged|RealInput
tune-leave-no-reset|app/main_loop.cpp|      tune.leave();\n      old_mode = -1;|      tune.leave();|LeavingAView
tune-leave-ring-not-requeued|app/main_loop.cpp|      tune.leave();\n      old_mode = -1;|      tune.leave();\n      reset();|LeavingAView
idle-no-get-user-event|app/main_loop.cpp|      GetUserEvent(0, &eventPanel, &eventCtrl);\n||MainLoop.Idle
new-input-no-restart|app/main_loop.cpp|  captureStart();\n  old_mode = -1;\n}|  captureStart();\n}|ASourceChosen
bound-one-bin-short|analysis/spectrum.cpp|  return std::max(top, index(f, zoomHigh, 0, n - 1));|  return std::max(top, index(f, zoomHigh, 0, n - 1) - 1);|PartialReach|SpectrumPath
bound-five-bins-cut-to-four|analysis/spectrum.cpp|std::max(fp + 5 * f[1], 1.02 * fp)|std::max(fp + 4 * f[1], 1.02 * fp)|PartialReach|SpectrumPath
strip-moves-from-axis-rect-top|platform/ui/widgets.cpp|  const int top = inner.top() - 1;|  const int top = inner.top();|ChartOnScreen|StripChartFrames
strip-bands-without-margin|platform/ui/widgets.cpp|band.adjusted(-margin, -margin, margin, margin).intersected(rect())|band|ChartOnScreen|StripChartFrames
strip-snaps-left-edge-down|platform/ui/widgets.cpp|std::ceil(first * pitch)|std::floor(first * pitch)|StripChartAppends
EOF
)

echo "== building HEAD in $scratch"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTUNING_BUILD_TESTS=ON -DTUNING_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$jobs" >/dev/null

survived=0
printf '%-34s %-9s %s\n' mutation result tests
while IFS='|' read -r name file from to tests; do
  [ -n "$name" ] || continue
  grep -Eq "$filter" <<<"$name" || continue
  if ! python3 - "$file" "$from" "$to" <<'PY'
import sys
path, old, new = sys.argv[1], sys.argv[2].replace('\\n', '\n'), sys.argv[3].replace('\\n', '\n')
text = open(path).read()
if text.count(old) != 1:
    sys.exit(1)
open(path, 'w').write(text.replace(old, new))
PY
  then
    printf '%-34s %-9s %s\n' "$name" "NOT-FOUND" "$file"
    survived=$((survived + 1))
    continue
  fi
  if ! cmake --build build -j"$jobs" >"build/mutant-$name.log" 2>&1; then
    result="killed(build)"
  elif (cd build && QT_QPA_PLATFORM=offscreen ctest -j"$jobs" --timeout 300 -R "$tests" >>"mutant-$name.log" 2>&1); then
    result="SURVIVED"
    survived=$((survived + 1))
  else
    result="killed"
  fi
  failed="$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "build/mutant-$name.log" | tail -1 || true)"
  printf '%-34s %-9s %s  %s\n' "$name" "$result" "$tests" "$failed"
  git checkout --quiet -- "$file"
done <<<"$mutations"
# The tree as committed again, so the last mutation leaves nothing built.
cmake --build build -j"$jobs" >/dev/null
[ "$survived" -eq 0 ]
