#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The piano-tuning developers
# SPDX-License-Identifier: GPL-3.0-or-later
# Puts the licence's SPDX lines at the head of every tracked source file that
# can hold a comment, and leaves files that have them alone, so running it
# again changes nothing:
#
#   tools/add-spdx.sh           add the lines where they are missing
#   tools/add-spdx.sh --check   only list the files without them (exit 1 if any)
#
# C++ takes "//" lines at the very top; shell scripts "#" lines under their
# "#!" line; CMake files, sanitizer suppressions and the desktop entry "#"
# lines; the panel files and the icon an XML comment under the XML
# declaration; the man pages roff comments. Test inputs (the fuzz corpus)
# stay as they are, and the AppStream file states its own metadata licence.
set -euo pipefail
cd "$(dirname "$0")/.."

copyright="SPDX-FileCopyrightText: 2026 The piano-tuning developers"
licence="SPDX-License-Identifier: GPL-3.0-or-later"
check=false
case "${1:-}" in
  --check) check=true ;;
  "") ;;
  *) echo "usage: tools/add-spdx.sh [--check]" >&2; exit 2 ;;
esac

# The comment form for FILE: "//", "#", "xml", "roff", or nothing.
style() {
  case "$1" in
    tests/fuzz/corpus/*|*.metainfo.xml) ;;
    *.cpp|*.h) echo "//" ;;
    *.sh|*/CMakeLists.txt|CMakeLists.txt|*.cmake|*.supp|*.desktop) echo "#" ;;
    *.uir|*.svg) echo xml ;;
    *.[1-8]) echo roff ;;
    *) if [ "$(head -c 2 "$1")" = "#!" ]; then echo "#"; fi ;;
  esac
}

# The file with the two lines put in, on stdout.
headed() {
  local file="$1" how="$2"
  case "$how" in
    //|"#")
      local skip=0
      [ "$how" = "#" ] && [ "$(head -c 2 "$file")" = "#!" ] && skip=1
      head -n "$skip" "$file"
      printf '%s %s\n%s %s\n' "$how" "$copyright" "$how" "$licence"
      tail -n +"$((skip + 1))" "$file"
      ;;
    xml)
      local skip=0
      head -n 1 "$file" | grep -q '^<?xml' && skip=1
      head -n "$skip" "$file"
      printf '<!-- %s -->\n<!-- %s -->\n' "$copyright" "$licence"
      tail -n +"$((skip + 1))" "$file"
      ;;
    roff)
      printf '.\\" %s\n.\\" %s\n' "$copyright" "$licence"
      cat "$file"
      ;;
  esac
}

missing=0
while IFS= read -r -d '' file; do
  [ -f "$file" ] || continue
  how="$(style "$file")"
  [ -n "$how" ] || continue
  head -n 5 "$file" | grep -q 'SPDX-License-Identifier:' && continue
  missing=$((missing + 1))
  if $check; then
    echo "$file"
    continue
  fi
  # A new file moved into place, with the old one's mode: this script is
  # one of the files, and bash goes on reading the old one while it runs.
  tmp="$(mktemp "$file.XXXXXX")"
  headed "$file" "$how" >"$tmp"
  chmod --reference="$file" "$tmp"
  mv "$tmp" "$file"
done < <(git ls-files -z)

if $check; then
  [ "$missing" -eq 0 ] || { echo "add-spdx: $missing files without SPDX lines" >&2; exit 1; }
else
  echo "add-spdx: SPDX lines added to $missing files"
fi
