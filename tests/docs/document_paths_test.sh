#!/usr/bin/env bash
# README.md and docs/ against the tree: every link leads to a file, every
# path or file name they give in backticks names one of the tree's files,
# and every section they point to by name ("`docs/x.md`, "Heading"") is a
# heading of that document. A file moved, renamed or removed, or a section
# retitled, without its documents fails here.
#   document_paths_test.sh SOURCE_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 SOURCE_DIR" >&2; exit 2; }
cd "$1"
status=0
fail() {
  echo "$1: $2" >&2
  status=1
}

# Paths below the tree's own top folders; others (/sys, build/, ~/.cache)
# are the system's or the build's.
tree_path='^(src|tests|docs|scripts|bench|deploy|cmake|\.ci)/'
# File names the tree holds as sources, tests and documents, and a source's
# name with any extension (disk_open.*); runtime names such as HddID.txt,
# fleet.csv or state.json, and trusted.* of the extended attributes, are no
# file of the tree.
tree_file='^[A-Za-z0-9_][A-Za-z0-9_.-]*\.(cpp|h|c|sh|cmake|tsv|awk|py|yml|md|in|manifest)$|^[a-z0-9]+_[a-z0-9_]+\.\*$'

# Whether a pattern (* for any part) names something in the tree, as a path
# from its top, or, without a folder, as a file name anywhere in it.
in_tree() {
  if [[ $1 == */* ]]; then
    compgen -G "${1%/}" > /dev/null
  else
    [ -n "$(find . \( -path ./build -o -path ./dist -o -path ./.git \) -prune -o -name "$1" -print -quit)" ]
  fi
}

# One line per link, name in backticks and section named after a document,
# each paragraph read whole so that a name may break across lines. Lines of
# an indented code block are no prose.
references() {
  awk '
    BEGIN { RS = "" }
    {
      text = ""
      lines = split($0, line, "\n")
      for (i = 1; i <= lines; i++) if (line[i] !~ /^    /) text = text " " line[i]
      gsub(/  +/, " ", text)
      rest = text
      while (match(rest, /\]\([^)]*\)/)) {
        print "link\t" substr(rest, RSTART + 2, RLENGTH - 3)
        rest = substr(rest, RSTART + RLENGTH)
      }
      parts = split(text, part, "`")
      if (parts == 0) next
      if (parts % 2 == 0) { print "unclosed\t" substr(text, 1, 60); next }
      for (i = 2; i < parts; i += 2) {
        print "name\t" part[i]
        if (part[i] ~ /\.md$/ && match(part[i + 1], /^, "[^"]+"/))
          print "section\t" part[i] "\t" substr(part[i + 1], RSTART + 3, RLENGTH - 4)
      }
    }' "$1"
}

for document in README.md docs/*.md; do
  folder=$(dirname "$document")
  while IFS=$'\t' read -r kind value heading; do
    case $kind in
      unclosed) fail "$document" "a backtick is not closed in the paragraph \"$value…\"" ;;
      link)
        case $value in http://* | https://* | mailto:* | '#'*) continue ;; esac
        [ -e "$folder/${value%%#*}" ] || fail "$document" "the link to $value leads nowhere"
        ;;
      name)
        [[ $value == *[\<\>\ …]* || $value == *...* ]] && continue
        if [[ $value =~ $tree_path || $value =~ $tree_file ]]; then
          in_tree "$value" || fail "$document" "\`$value\` names no file of the tree"
        fi
        ;;
      section)
        [ -f "$value" ] || continue  # named above
        sed -n 's/^#\{1,6\} //p' "$value" | grep -qxF "$heading" ||
          fail "$document" "\`$value\` has no section \"$heading\""
        ;;
    esac
  done < <(references "$document")
done
exit "$status"
