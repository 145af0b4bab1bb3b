#!/usr/bin/env bash
# Checks that the functions only the tests, the benchmark and the fuzzer call are defined in
# their build of the component and in no object of the library that installs.
#
# Usage: test_hooks_test.sh NM INSTALLED_LIBRARY INTERNALS_LIBRARY
set -euo pipefail
nm=$1
installed=$2
internals=$3
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
command -v "$nm" >/dev/null || fail "no $nm"
for file in "$installed" "$internals"; do
  [ -f "$file" ] || fail "no $file"
done

# The demangled names, up to their parameter list.
hooks=(
  "hashnet::reference_feed_forward("
  "hashnet::reference_weighted_sum("
  "hashnet::fast_logistic::name("
  "hashnet::fast_logistic::approximation("
  "hashnet::fast_logistic::one("
  "hashnet::fast_logistic::exp_with("
  "hashnet::fast_logistic::clear_with("
  "hashnet::fast_logistic::apply_with("
  "hashnet::fast_logistic::share_here("
  "hashnet::fast_logistic::apply("
  "hashnet::evaluation::run_without_fma("
)
installed_symbols=$("$nm" -C --defined-only "$installed")
internal_symbols=$("$nm" -C --defined-only "$internals")
[ -n "$installed_symbols" ] || fail "$(basename "$installed") defines nothing"
status=0
for hook in "${hooks[@]}"; do
  if ! grep -qF -- " $hook" <<<"$internal_symbols"; then
    echo "FAIL: $(basename "$internals") does not define $hook...)" >&2
    status=1
  fi
  if grep -F -- " $hook" <<<"$installed_symbols" >&2; then
    echo "FAIL: $(basename "$installed") defines $hook...)" >&2
    status=1
  fi
done
[ $status -eq 0 ] && echo "ok: none of ${#hooks[@]} test hooks in $(basename "$installed")"
exit $status
