# Sourced by the scripts that run Windows programs: a private Wine prefix per
# build folder and an Xvfb display, both stopped by their own ids on exit.
#   WINENV_BUILD_DIR  build folder (the prefix lives in it)

winenv_start() {
  export WINEPREFIX="$WINENV_BUILD_DIR/wineprefix"
  export WINEDEBUG=${WINEDEBUG:--all}
  # No Mono or Gecko installer dialogs in a fresh prefix.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "[winenv] creating Wine prefix"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi

  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  WINENV_XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${n}" ] && break; sleep 0.1; done

  # A persistent server for the whole run: otherwise the first Windows
  # program of a test starts one, which inherits that program's stdout and
  # keeps the pipe open until the server exits.
  wineserver -p </dev/null >/dev/null 2>&1 || true
  # Likewise the prefix's background programs (services, the desktop window's
  # process) start with the first program that needs them and would keep its
  # output open: start them here, with no output to keep.
  wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1 || true
  # The current user's network settings: explicit direct connections, so that
  # no test meets Windows' default auto-detection by chance. The proxy tests
  # write their own settings and put these back.
  local lib
  lib="$(cd "$(dirname "${BASH_SOURCE[0]}")/../tests/lib" && pwd)"
  PYTHONPATH="$lib" python3 "$lib/proxysettings.py" direct </dev/null >/dev/null 2>&1 || true
  trap winenv_stop EXIT
}

winenv_stop() {
  # Ends this prefix's Windows processes and its server, then the display.
  WINEPREFIX="$WINEPREFIX" wineserver -k >/dev/null 2>&1 || true
  [ -n "${WINENV_XVFB_PID:-}" ] && kill "$WINENV_XVFB_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
