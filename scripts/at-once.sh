# Builds several at once, for scripts/release and scripts/test-cross, which source this file: each
# into a log of its own, one for every four processors, so that none of them keeps a large machine
# busy on its own while on a small one they do not crowd each other.
#   at_once_begin DIR        logs go to DIR/NAME.log; DIR/NAME.built marks a build that succeeded
#   at_once NAME COMMAND...  starts COMMAND in the background; once as many run as the machine
#                            takes, waits for them all before the next one starts
#   at_once_end              waits for the rest; shows the log of each that failed, and fails then
# at_once_limit holds how many run at a time.
at_once_begin() {
  at_once_dir=$1
  at_once_limit=$(($(nproc) / 4))
  [ "$at_once_limit" -ge 1 ] || at_once_limit=1
  at_once_running=0
  at_once_names=""
}

at_once() {
  at_once_name=$1
  shift
  at_once_names="$at_once_names $at_once_name"
  rm -f "$at_once_dir/$at_once_name.built"
  ("$@" && touch "$at_once_dir/$at_once_name.built") >"$at_once_dir/$at_once_name.log" 2>&1 &
  at_once_running=$((at_once_running + 1))
  if [ "$at_once_running" -ge "$at_once_limit" ]; then
    wait
    at_once_running=0
  fi
}

at_once_end() {
  wait
  at_once_failed=""
  for at_once_name in $at_once_names; do
    if [ ! -e "$at_once_dir/$at_once_name.built" ]; then
      cat "$at_once_dir/$at_once_name.log"
      echo "== $at_once_name: the build failed; its log is above" >&2
      at_once_failed=yes
    fi
  done
  [ -z "$at_once_failed" ]
}
