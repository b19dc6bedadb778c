# Sourced by the scripts. `needs PROGRAM...` stops the script with one line naming the first
# program that is not installed, and what installs it; scripts/check-deps.py reads these lines
# to check that scripts/install-deps.sh brings every program a script starts. NEEDS_INSTALL is
# the command that installs them (default: the project's install script).
needs() {
  local program
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "$(basename "$0"): $program is not installed; ${NEEDS_INSTALL:-bash scripts/install-deps.sh} installs it" >&2
      exit 1
    fi
  done
}
