#!/usr/bin/env bash
# Checks the include table: which folder's code may include which folder's headers, so
# that the arrows between the subsystems only point down:
#
#   libs/platform <- libs/runtime <- libs/qof <- libs/datalang <- app    <- webui
#                                                              <- server <- webui
#
# A folder may include its own headers and those of every folder below it; webui sits
# on both app and server, and app and server never include each other. tests/ and
# bench/ may include anything and are not checked; nothing else includes them. A wrong
# include is reported on standard error as "file:line: ..." and fails the run (exit
# status 1).
#
#   scripts/check-includes.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

# The folders below each checked folder; a folder's own headers are always allowed.
declare -A below=(
  [libs/platform]=""
  [libs/runtime]="libs/platform"
  [libs/qof]="libs/runtime libs/platform"
  [libs/datalang]="libs/qof libs/runtime libs/platform"
  [app]="libs/datalang libs/qof libs/runtime libs/platform"
  [server]="libs/datalang libs/qof libs/runtime libs/platform"
  [webui]="app server libs/datalang libs/qof libs/runtime libs/platform"
)
checked=(libs/platform libs/runtime libs/qof libs/datalang app server webui)
folders=("${checked[@]}" tests bench)

# Sets folder to the folder of ours a repository path lies in, or to nothing.
folder_of() {
  local candidate
  folder=
  for candidate in "${folders[@]}"; do
    if [[ $1 == "$candidate/"* ]]; then
      folder=$candidate
      return
    fi
  done
}

# Sets target to the repository path an include names: a path from the repository root
# as our code writes it, or a quoted path relative to the including file (such as
# "../app/x.h"); nothing for a header outside the repository.
included_path() {
  local file=$1 name=$2 quoted=$3
  target=
  folder_of "$name"
  if [[ -n $folder ]]; then
    target=$name
  elif [[ $quoted == 1 && -e "${file%/*}/$name" ]]; then
    target=$(realpath -m --relative-to="$root" "${file%/*}/$name")
  fi
}

failures=0
existing=()
for folder in "${checked[@]}"; do
  [[ -d $folder ]] && existing+=("$folder")
done
while IFS= read -r -d '' file; do
  folder_of "$file"
  own=$folder
  while IFS=: read -r line text; do
    [[ $text =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*([\"\<])([^\"\>]+)[\"\>] ]] || continue
    quoted=0
    [[ ${BASH_REMATCH[1]} == '"' ]] && quoted=1
    included_path "$file" "${BASH_REMATCH[2]}" "$quoted"
    [[ -n $target ]] || continue
    folder_of "$target"
    target_folder=$folder
    [[ -n $target_folder && $target_folder != "$own" ]] || continue
    if [[ " ${below[$own]} " != *" $target_folder "* ]]; then
      echo "$file:$line: $own may not include $target_folder: ${text#"${text%%[![:space:]]*}"}" >&2
      failures=$((failures + 1))
    fi
  done < <(grep -nE '^[[:space:]]*#[[:space:]]*include' "$file" || true)
done < <(find "${existing[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \
                                         -o -name '*.y' -o -name '*.l' \) -print0 | sort -z)

if ((failures > 0)); then
  echo "check-includes: $failures include(s) break the include table" >&2
  exit 1
fi
echo "check-includes: the include table holds"
