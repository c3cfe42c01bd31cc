#!/usr/bin/env bash
# Compiles the locales the tests switch to into a folder of the build tree
# (the base image has only C and POSIX); tests find it through LOCPATH.
# Each locale compiles on its own, ZOL_JOBS at a time (all cores by default).
set -euo pipefail
out="$1"
jobs="${ZOL_JOBS:-$(nproc)}"
mkdir -p "$out"

compile() {
  local entry="$1" loc cs base mod name
  loc="${entry%%:*}"; cs="${entry##*:}"
  # A modifier goes behind the codeset, where the C library looks for it.
  base="${loc%%@*}"; mod="${loc#"$base"}"
  name="$base.$cs$mod"
  [[ -d "$out/$name" ]] && return 0
  localedef -i "$loc" -f "$cs" "$out/$name" 2>/dev/null || [[ -d "$out/$name" ]] || { echo "localedef $name failed" >&2; return 1; }
}

status=0
running=0
for entry in en_US:UTF-8 zh_CN:UTF-8 zh_CN:GBK ja_JP:UTF-8 de_DE:UTF-8 fi_FI:UTF-8 zh_CN:GB18030 lzh_TW:UTF-8 \
             sv_FI:UTF-8 sr_RS:UTF-8 sr_RS@latin:UTF-8; do
  if ((running >= jobs)); then
    wait -n || status=1
    running=$((running - 1))
  fi
  compile "$entry" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || status=1
  running=$((running - 1))
done
exit $status
