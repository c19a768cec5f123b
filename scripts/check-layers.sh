#!/usr/bin/env bash
# The include graph of src/ runs one way: app -> ui -> station -> broker -> journal -> io ->
# core -> protocol. Each folder may include its own headers and those of the folders after it, never
# one before it (so protocol, core, io and station never reach into the windows); journal
# sits beside io rather than above it: it uses core and protocol only; broker (the MQTT
# link) sits beside io too: it uses journal, core and protocol. Prints every include
# against the grain and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(app ui station broker journal io core protocol)
declare -A beside=([journal]=io [broker]=io) # folders after it in the list that a folder may not use
bad=0
for i in "${!layers[@]}"; do
  folder=${layers[$i]}
  allowed=()
  for later in "${layers[@]:$i}"; do
    [[ "$later" == "${beside[$folder]:-}" ]] || allowed+=("$later")
  done
  pattern="^($(IFS='|'; echo "${allowed[*]}"))/"
  while IFS= read -r hit; do
    file=${hit%%:*}
    included=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$hit")
    if [[ "$included" == */* ]] && ! [[ "$included" =~ $pattern ]]; then
      echo "layers: $file includes $included"
      bad=1
    fi
  done < <(grep -rn '#include "' "$folder" || true)
done
if [ "$bad" -eq 0 ]; then
  echo "layers: every include runs ${layers[*]}"
fi
exit "$bad"
