#!/usr/bin/env bash
# Runs the console examples of the given documents with the given parvek and compares what each
# command prints, standard error included, with what the document shows under it.
#
#   tests/doc_examples.sh PARVEK DOCUMENT...
#
# Examples are the lines between .EX and .EE in a manual page, and the ```console blocks of a
# Markdown file. A line "$ COMMAND" is run by bash; the lines after it, up to the next command,
# are its output. A command that ends with a status other than 0 must be followed by
# "$ echo $?", which prints that status. Each document's examples run in order, as one session,
# in a fresh directory that holds report.doc, 100000 bytes, and nothing else; a command runs
# there in a shell of its own, so it changes only files. As in the other tests,
# PARVEK_TEST_BINARY, if set, names the parvek to run instead (a cross-built one),
# PARVEK_TEST_WRAPPER, if set, is a command that each run of parvek goes through, and a parvek
# named *.exe writes Windows text, whose CR LF line ends are read as LF.
set -euo pipefail
export LC_ALL=C

if (($# < 2)); then
  echo "usage: $0 PARVEK DOCUMENT..." >&2
  exit 2
fi
parvek=$(realpath "${PARVEK_TEST_BINARY:-$1}")
shift
as_text() {
  if [[ ${parvek,,} == *.exe ]]; then sed 's/\r$//'; else cat; fi
}
[[ -x $parvek ]] || {
  echo "doc_examples: $parvek is not executable" >&2
  exit 2
}

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The examples call parvek by name. As in the other tests, descriptor 9 leads to standard error
# for the wrapper's own reports (valgrind --log-fd=9).
mkdir "$scratch/bin"
printf '#!/bin/sh\nexec 9>&2 %s %q "$@"\n' "${PARVEK_TEST_WRAPPER:-}" "$parvek" >"$scratch/bin/parvek"
chmod +x "$scratch/bin/parvek"

# transcript DOCUMENT: the document's example lines, roff escapes undone.
transcript() {
  case $1 in
    *.md)
      awk '/^```/ { inside = ($0 == "```console"); next } inside' "$1"
      ;;
    *)
      awk '/^\.EE/ { inside = 0 } inside; /^\.EX/ { inside = 1 }' "$1" |
        sed -e 's/\\-/-/g' -e 's/\\(aq/'"'"'/g' -e 's/\\&//g' -e 's/\\e/\\/g'
      ;;
  esac
}

failures=0
report() {
  echo "doc_examples: $document: $*" >&2
  failures=$((failures + 1))
}

for document in "$@"; do
  work=$scratch/work
  rm -rf "$work"
  mkdir "$work"
  head -c 100000 /dev/urandom >"$work/report.doc"

  mapfile -t lines < <(transcript "$document")
  if ((${#lines[@]} == 0)) || [[ ${lines[0]} != '$ '* ]]; then
    report "no examples found, or the first line is not a command"
    continue
  fi
  # A sentinel command closes the last real one.
  lines+=('$ ')

  commands=0
  command=""
  expected=()
  status=0
  for line in "${lines[@]}"; do
    if [[ $line != '$ '* ]]; then
      expected+=("$line")
      continue
    fi
    if [[ -n $command ]]; then
      commands=$((commands + 1))
      if [[ $command == 'echo $?' ]]; then
        output=$status
        status=0
      else
        ((status == 0)) || report "'$previous' ended with status $status, shown nowhere"
        status=0
        output=$(cd "$work" && PATH="$scratch/bin:$PATH" bash -c "$command" 2>&1 | as_text) ||
          status=$?
      fi
      shown=$( ((${#expected[@]} == 0)) || printf '%s\n' "${expected[@]}")
      if [[ $output != "$shown" ]]; then
        report "'$command' printed other output (< shown, > printed):"$'\n'"$(
          diff <([[ -z $shown ]] || echo "$shown") <([[ -z $output ]] || echo "$output"))"
      fi
      previous=$command
    fi
    command=${line#'$ '}
    expected=()
  done
  ((status == 0)) || report "'$previous' ended with status $status, shown nowhere"
  echo "doc_examples: $document: $commands commands"
done

((failures == 0)) || {
  echo "doc_examples: $failures failures" >&2
  exit 1
}
