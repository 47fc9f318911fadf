#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: host (CTest), page units (Vitest),
# browser and host end-to-end tests (Playwright driving Debian's Chromium and the real host under Xvfb).
set -uo pipefail
cd "$(dirname "$0")/.."
bash scripts/install.sh || exit 1
bash scripts/build.sh || exit 1

# A display for the host and the dialogs; reuse one that is already there.
if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:97
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/tmp/zentu-xvfb.log 2>&1 &
  xvfb_pid=$!
  trap 'kill $xvfb_pid 2>/dev/null' EXIT
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi
export QTWEBENGINE_DISABLE_SANDBOX=1

failed=0
summary=()
run() {
  local name=$1; shift
  echo "=== $name"
  if "$@"; then summary+=("$name: ok"); else summary+=("$name: FAILED"); failed=$((failed + 1)); fi
}
run "host (ctest)" ctest --test-dir build --output-on-failure -j4
run "page types (tsc)" npx tsc --noEmit -p tsconfig.json
run "page units (vitest)" npx vitest run --config vitest.config.ts
run "end to end (playwright)" npx vitest run --config vitest.e2e.config.ts
run "fuzzing (libFuzzer, ${FUZZ_SECONDS:-60} s a target)" bash tests/fuzz/run.sh "${FUZZ_SECONDS:-60}"

echo "=== summary"
printf '%s\n' "${summary[@]}"
echo "suites: $(( ${#summary[@]} - failed )) passed, $failed failed"
exit $(( failed > 0 ))
