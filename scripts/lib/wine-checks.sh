# Shared by scripts/wine-cli and scripts/wine-e2e (sourced, not run): a Wine prefix of its
# own for the run, removed on every exit, and checks of halcyra.exe's exit status and output.
#
# The caller sets: name (the script's name in messages), wine, wineserver, arch (win64 or
# win32), exe (the halcyra.exe to run) and, optionally, dll_overrides (added to the
# WINEDLLOVERRIDES every program of the run gets).

# make_prefix: makes the prefix ($prefix) and sets the cleanup; exits 2 when Wine cannot,
# after one more try in a new folder (Wine's first-boot setup has failed once on a loaded
# machine in a way a second try did not repeat). What Wine printed goes to stderr.
make_prefix() {
  trap cleanup EXIT
  trap 'exit 130' INT TERM
  export WINEARCH="$arch" WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d${dll_overrides:+;$dll_overrides}"
  local attempt wine_status
  for attempt in 1 2; do
    prefix="$(mktemp -d "${TMPDIR:-/tmp}/halcyra-$name.XXXXXX")"
    export WINEPREFIX="$prefix"
    # The prefix is made by the first program; its time is not a command's.
    started=$SECONDS
    wine_status=0
    timeout 180 "$wine" cmd /c exit </dev/null >"$prefix.log" 2>&1 || wine_status=$?
    if [ "$wine_status" = 0 ]; then
      rm -f -- "$prefix.log"
      echo "$name: $arch prefix made in $((SECONDS - started)) s"
      return
    fi
    echo "$name: Wine could not make a prefix in $prefix (exit status $wine_status)" >&2
    sed 's/^/  wine: /' "$prefix.log" | tail -n 20 >&2
    rm -f -- "$prefix.log"
    cleanup
  done
  exit 2
}

cleanup() {
  [ -n "${prefix:-}" ] || return 0
  # Programs a failed check left running (a print in the background) go with the prefix.
  [ -z "${background_pids:-}" ] || kill $background_pids 2>/dev/null || true
  WINEPREFIX="$prefix" "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf -- "$prefix"
}

# Every command gets this bound: a command that hangs fails its check (exit status 124).
limit_seconds=60
failures=0
status=0
output=""

# run ARGS...: runs halcyra.exe with ARGS, keeping its exit status and its output (both
# streams) in $status and $output.
run() {
  status=0
  output="$(timeout "$limit_seconds" "$wine" "$exe" "$@" </dev/null 2>&1)" || status=$?
  # Wine's console writes CR LF.
  output="${output//$'\r'/}"
}

# check NAME EXPECTED_STATUS [PATTERN...]: the last run exited with EXPECTED_STATUS and its
# output matches every extended regular expression PATTERN, and none written !PATTERN.
check() {
  local check_name="$1" expected="$2" pattern missing="" present=""
  shift 2
  for pattern in "$@"; do
    if [ "${pattern:0:1}" = '!' ]; then
      ! grep -Eq -- "${pattern:1}" <<<"$output" || present+="    /${pattern:1}/"$'\n'
    else
      grep -Eq -- "$pattern" <<<"$output" || missing+="    /$pattern/"$'\n'
    fi
  done
  if [ "$status" = "$expected" ] && [ -z "$missing" ] && [ -z "$present" ]; then
    echo "$name: ok: $check_name"
    return
  fi
  failures=$((failures + 1))
  echo "$name: FAILED: $check_name" >&2
  if [ "$status" = 124 ]; then
    echo "  it did not end within $limit_seconds s" >&2
  else
    echo "  exit status $status, expected $expected" >&2
  fi
  [ -z "$missing" ] || printf '  the output has no match for:\n%s' "$missing" >&2
  [ -z "$present" ] || printf '  the output has a match for:\n%s' "$present" >&2
  echo "  output:" >&2
  sed 's/^/    | /' <<<"$output" >&2
}

# finish: the run's verdict, exit 1 when a check failed.
finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$name: $failures check(s) FAILED" >&2
    exit 1
  fi
  echo "$name: every check passed ($((SECONDS - started)) s)"
}
