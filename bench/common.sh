# shellcheck shell=bash
# Shell helpers of bench/run and bench/every-n, sourced by both. The scripts only build, run
# and time; they write what they measured as records (one per line, fields separated by
# spaces) and bench/report.py turns the records into the tables.

# shellcheck disable=SC2034,SC2154  # variables shared with the scripts that source this
# The sourcing script sets repo (the checkout) and bench_name (for messages).

couplings_generic=(1 0.5 0.3 0.8 -0.7 0.6)
couplings_ising=(0 1 0 1 0 0.3)
couplings_field_free=(1 0.5 0 0.8 1.3 0)

die() {
  printf '%s: %s\n' "${bench_name:-bench}" "$*" >&2
  exit 1
}
log() { printf 'bench: %s\n' "$*" >&2; }

# Timestamps are ${EPOCHREALTIME//[.,]/}: microseconds since the epoch as a whole number bash
# can subtract (the separator follows the locale), taken without a command substitution,
# whose fork would be timed too.

# Single-threaded linear algebra, and every run pinned to core $1 where taskset allows it.
# Sets pin (the command prefix) and pinning (how the runs were placed, for the report).
pin_to_core() {
  export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
  pin=()
  if command -v taskset >/dev/null && taskset -c "$1" true 2>/dev/null; then
    pin=(taskset -c "$1")
    pinning="one core (taskset -c $1)"
  else
    pinning="not pinned (taskset is missing or refused core $1)"
  fi
}

# write_cfg DIR L n Jxy0 Jz0 hx0 Jxy1 Jz1 hx1
write_cfg() {
  mkdir -p "$1"
  printf '[Sim]\nL = %s\nn = %s\nJxy0 = %s\nJz0 = %s\nhx0 = %s\nJxy1 = %s\nJz1 = %s\nhx1 = %s\n' \
    "${@:2}" >"$1/params.cfg"
}

# timed_runs DIR BINARY RUNS: runs BINARY in DIR, RUNS times, and prints the wall time of each
# in microseconds, separated by spaces. Stops the script when a run fails or writes a table
# that is not whole.
timed_runs() {
  local dir=$1 binary=$2 runs=$3 r t0 t1 lines times=()
  # No subshell around the run: its fork would be timed with it.
  cd "$dir" || die "no directory $dir"
  for ((r = 0; r < runs; r++)); do
    t0=${EPOCHREALTIME//[.,]/}
    "${pin[@]}" "$binary" >out 2>err || die "$binary failed in $dir: $(tail -n 3 err)"
    t1=${EPOCHREALTIME//[.,]/}
    times+=($((t1 - t0)))
  done
  lines=$(wc -l <pe_vs_T.dat)
  [[ $lines -eq 10000 ]] || die "$binary wrote $lines lines instead of 10000 in $dir"
  cd - >/dev/null || die "cannot return from $dir"
  echo "${times[*]}"
}

# The commit measured, marked when src/ or the build differ from it.
commit_measured() {
  local commit
  commit=$(git -C "$repo" rev-parse --short HEAD 2>/dev/null || echo unknown)
  if [[ -n $(git -C "$repo" status --porcelain -- src CMakeLists.txt 2>/dev/null) ]]; then
    commit="$commit (with uncommitted changes in src/ or CMakeLists.txt)"
  fi
  echo "$commit"
}
