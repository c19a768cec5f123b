#!/usr/bin/env bash
# The include graph of src/ runs one way: app -> ui -> station -> devices -> broker -> io ->
# journal -> core -> protocol, with journal beside core (the station uses it; it uses core and
# protocol only), broker (the MQTT link) beside io (it uses journal, core and protocol), and
# metrics at the bottom (every layer may count; it uses none).
# Each folder may include its own headers and those of the folders after it in the list
# below, never one before it (so nothing below ui reaches into the windows), and neither
# devices nor io may use journal. Prints every include against the grain and exits 1 when
# there is one. The CMake library of each folder links only the ones it may use, so the
# linker holds the same arrows.
set -euo pipefail
cd "$(dirname "$0")/../src"
layers=(app ui station devices broker io journal core protocol metrics)
declare -A beside=([devices]="broker journal" [broker]=io [io]=journal) # later folders a folder may not use
bad=0
for folder in "${layers[@]}"; do
  [ -d "$folder" ] || { echo "layers: no folder src/$folder"; bad=1; }
done
for entry in */; do
  folder=${entry%/}
  [[ " ${layers[*]} " == *" $folder "* ]] || { echo "layers: src/$folder is in no layer"; bad=1; }
done
for i in "${!layers[@]}"; do
  folder=${layers[$i]}
  allowed=()
  for later in "${layers[@]:$i}"; do
    [[ " ${beside[$folder]:-} " == *" $later "* ]] || allowed+=("$later")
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
  echo "layers: every include runs ${layers[*]} (devices and io without journal, broker without io)"
fi
exit "$bad"
