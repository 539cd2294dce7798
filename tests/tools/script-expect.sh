# Shared by the tests of the project's checking scripts: `expect NAME STATUS PATTERN` runs
# "$script" on the made-up tree in "$work", compares its exit status with STATUS, looks for
# PATTERN in what it printed, and counts a mismatch in "$failures".
failures=0

expect() {
  local name=$1 status=$2 pattern=$3 output actual
  output=$(bash "$script" "$work" 2>&1)
  actual=$?
  if [ "$actual" -ne "$status" ] || ! grep -qF -- "$pattern" <<<"$output"; then
    echo "FAIL $name: exit $actual (wanted $status), output:"
    echo "$output"
    failures=$((failures + 1))
  else
    echo "PASS $name"
  fi
}
