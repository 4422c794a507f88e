#!/usr/bin/env bash
# Checks that the manual page's DIAGNOSTICS tell the messages the tool really
# writes: BINARY PAGE. Each tagged entry of that section (.IB, italic words
# standing for any text) becomes a pattern; each failing run below must exit
# with status 2 and write one line on stderr that one of the error patterns
# matches, after lines that warning patterns match, and each run with
# warnings must exit with status 0 and write only
# lines that the warning patterns match, every warning pattern matching some
# line. Entries with no fixed words (the system's reasons) are left out, so
# that they cannot match everything.
set -u
bin=$1
page=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

awk '
  function unroff(s) {
    gsub(/\\ /, " ", s); gsub(/\\\(aq/, "\047", s); gsub(/\\-/, "-", s); gsub(/\\e/, "\\", s); gsub(/\\&/, "", s)
    return s
  }
  function ere(s) { gsub(/[][.()*+?{}|^$\\]/, "\\\\&", s); return s }
  /^\.SH / { indiag = ($0 ~ /^\.SH DIAGNOSTICS/); next }
  !indiag { next }
  /^\.(TP|TQ)$/ { tag = 1; next }
  tag && /^\.IB / {
    line = substr($0, 5); n = 0; arg = ""; quoted = 0; have = 0
    for (i = 1; i <= length(line); i++) {
      c = substr(line, i, 1)
      if (c == "\\" && i < length(line)) { arg = arg c substr(line, i + 1, 1); i++; have = 1; continue }
      if (c == "\"") { quoted = !quoted; have = 1; continue }
      if (c == " " && !quoted) { if (have) { args[++n] = arg; arg = ""; have = 0 }; continue }
      arg = arg c; have = 1
    }
    if (have) args[++n] = arg
    pattern = ""; fixed = ""
    for (i = 1; i <= n; i++) {
      if (i % 2) { pattern = pattern ".*" }
      else { text = unroff(args[i]); pattern = pattern ere(text); fixed = fixed text }
    }
    gsub(/[: 0-9]/, "", fixed)
    if (fixed != "") print "^natjoin: " pattern "$"
  }
  { tag = 0 }
' "$page" >"$work/patterns"
grep -F ': warning: ' "$work/patterns" >"$work/warnings"
grep -vF ': warning: ' "$work/patterns" >"$work/errors"
count=$(wc -l <"$work/errors")
[ "$count" -ge 10 ] || { echo "only $count error messages found in the DIAGNOSTICS of $page"; exit 1; }
count=$(wc -l <"$work/warnings")
[ "$count" -ge 10 ] || { echo "only $count warnings found in the DIAGNOSTICS of $page"; exit 1; }

# name | input (printf format); "output=input" runs with the input as output,
# a name NATJOIN_THREADS=VALUE with that setting, a name that begins with
# --strict with that option.
cases=(
  'empty|'
  'short join line|join\n'
  'join line without )|join(a\n\na(x int)\n'
  'schema without (|join(a)\n\na x int)\n'
  'empty declaration|join(a)\n\na(x int, , y int)\n'
  'list not closed|join(a)\n\na(x int, born date\n'
  'text after )|join(a)\n\na(x int) \n'
  'comma in the name|join(a)\n\na,b(x int)\n'
  'two commas|join(a)\n\na(x int,,y int)\n'
  'unknown table|join(a,b)\n\na(x int)\n1\n'
  'unknown table, a row like its schema line|join(a,b)\n\na(x int)\n1\nb(x int)\n2\n'
  'unknown table, after a line of blanks|join(a,b)\n\na(x int)\n1\n \nb(x int)\n2\n'
  'a blank after the join line|join(a) \n\na(x int)\n'
  'text after the last ) of a type in capitals|join(a)\n\na(x INT);\n'
  'unknown table, another case|join(a,B)\n\na(x int)\n1\n\nb(x int)\n1\n'
  'declaration twice|join(a,b)\n\na(x int, x int)\n1,1\n\nb(x int)\n1\n'
  'twice in the join so far|join(a,b,a)\n\na(x int)\n1\n\nb(x int, x int)\n1,1\n'
  'output=input|join(a)\n\na(x int)\n1\n'
  'NATJOIN_THREADS=0|join(a)\n\na(x int)\n1\n'
  '--strict, one warning|join(a)\n\na(x int, y int)\n1\n'
  '--strict, warnings|join(a,b)\n\na(x int)\n1 \n\nb(x int)\n1\n'
)
bad=0
for entry in "${cases[@]}"; do
  name=${entry%%|*}
  # shellcheck disable=SC2059
  printf "${entry#*|}" >"$work/input.txt"
  output=$work/output.txt
  [ "$name" = output=input ] && output=$work/input.txt
  setting=() options=()
  [[ $name == NATJOIN_THREADS=* ]] && setting=("$name")
  [[ $name == --strict* ]] && options=(--strict)
  (cd "$work" && env "${setting[@]}" "$bin" "${options[@]}" input.txt "$output" >stdout 2>stderr)
  status=$?
  message=$(tail -n 1 "$work/stderr")
  if [ "$status" != 2 ] || [ ! -s "$work/stderr" ]; then
    echo "$name: exit status $status and $(wc -l <"$work/stderr") lines on stderr, want 2 and an error"
    bad=1
  elif ! grep -qEf "$work/errors" <<<"$message"; then
    echo "$name: the manual page does not give the message: $message"
    bad=1
  fi
  while IFS= read -r line; do
    grep -qEf "$work/warnings" <<<"$line" || { echo "$name: the manual page does not give the warning: $line"; bad=1; }
  done < <(head -n -1 "$work/stderr")
done

# Messages that only inputs too large for a test reach (2^32 rows), as the
# tool writes them for an input named in.txt.
for message in \
  "natjoin: in.txt:3: table 'a' has more rows than this tool can count" \
  "natjoin: in.txt:1: a join step's right side has more rows than this tool can count" \
  "natjoin: in.txt:1: the join so far has more rows than this tool can count"; do
  grep -qEf "$work/errors" <<<"$message" || { echo "the manual page does not give the message: $message"; bad=1; }
done

# name | input (printf format) of a run that warns.
warned=(
  'character after a comma|join(t)\n\nt(k int,v int)\n1,2\n'
  'comma inside a type|join(t)\n\nt(k int, p decimal(5,2))\n1,2\n'
  'a ) missing at the end|join(t)\n\nt(k int, v char(3)\n1,2\n'
  'lone )|join(t)\n\nt(k int, ))\n1\n'
  'blank, then a cross product|join(a,b)\n\na(k int , v int)\n1,2\n\nb(k int)\n1\n'
  'join head|JOIN[a)\n\na(k int)\n1\n'
  'line 2|join(a)\na(k int)\n1\n'
  'extra fields, four times|join(a)\n\na(k int)\n1,2\n1,2\n1,2\n1,2\n'
  'a row like a schema line|join(a,b)\n\na(k int)\n1\nb(k int)\n\nb(k int)\n1\n'
  'a comma between apostrophes|join(a)\n\na(k int, s char(9))\n1, \x27x, y\x27\n'
  'an apostrophe not doubled|join(a)\n\na(k int, s char(9))\n1,\x27O\x27Brien\x27\n'
  'too few fields|join(a)\n\na(k int, v int)\n1\n'
  'a row of blanks|join(a)\n\na(k int)\n1\n \n'
  'a blank before a key comma|join(a,b)\n\na(k int)\n1 \n\nb(k int)\n1\n'
  'no row matches|join(a,b)\n\na(k int)\n1\n\nb(k int)\n2\n'
  'declarations alike but for case|join(a,b)\n\na(Dno int)\n1\n\nb(dno int)\n1\n'
  'names one character apart|join(a,b)\n\na(student int)\n1\n\nb(studnet int)\n1\n'
  'a byte order mark|\xef\xbb\xbfjoin(a)\n\na(k int)\n1\n'
  'a name taken twice|join(a)\n\na(k int)\n1\n\na(k int)\n2\n'
  'a declaration twice|join(a)\n\na(k int, k int)\n1,1\n'
  'a quoted comma, a field missing|join(a)\n\na(s char(9), k int, v int)\n\x27x, y\x27,1\n'
  'a comma between double quotes|join(a)\n\na(k int, s char(9))\n1,"x, y"\n'
  'double quotes around a value|join(a)\n\na(k int, s char(9))\n1,"x"\n'
  'a blank after a comma|join(a)\n\na(k int, s char(9))\n1, \x27x\x27\n'
  'empty values that match|join(a,b)\n\na(k int, s char(9))\n1,\x27\x27\n\nb(s char(9))\n\x27\x27\n'
)
: >"$work/warned"
for entry in "${warned[@]}"; do
  name=${entry%%|*}
  # shellcheck disable=SC2059
  printf "${entry#*|}" >"$work/input.txt"
  (cd "$work" && "$bin" input.txt output.txt >stdout 2>stderr)
  status=$?
  if [ "$status" != 0 ] || [ ! -s "$work/stderr" ]; then
    echo "$name: exit status $status and $(wc -l <"$work/stderr") lines on stderr, want 0 and warnings"
    bad=1
  fi
  while IFS= read -r line; do
    grep -qEf "$work/warnings" <<<"$line" || { echo "$name: the manual page does not give the warning: $line"; bad=1; }
  done <"$work/stderr"
  cat "$work/stderr" >>"$work/warned"
done
# An output named like an option: a warning of the command line.
printf 'join(a)\n\na(k int)\n1\n' >"$work/input.txt"
(cd "$work" && "$bin" input.txt --output.txt >stdout 2>stderr)
status=$?
if [ "$status" != 0 ] || [ ! -s "$work/stderr" ]; then
  echo "output named like an option: exit status $status and $(wc -l <"$work/stderr") lines on stderr, want 0 and a warning"
  bad=1
fi
while IFS= read -r line; do
  grep -qEf "$work/warnings" <<<"$line" || { echo "output named like an option: the manual page does not give the warning: $line"; bad=1; }
done <"$work/stderr"
cat "$work/stderr" >>"$work/warned"
while IFS= read -r pattern; do
  grep -qE -e "$pattern" "$work/warned" || { echo "no run writes the warning of the manual page: $pattern"; bad=1; }
done <"$work/warnings"
# Calls of none of the forms (status 1), and two arguments whose missing
# input looks like an option (status 2): one line on stderr that an error
# pattern matches.
calls=(
  '1|--no-such-option input.txt output.txt'
  '1|input.txt'
  '1|--strict -- input.txt'
  '1|--help input.txt output.txt'
  '2|--strict output.txt'
  '2|--version output.txt'
  '2|-x output.txt'
)
for entry in "${calls[@]}"; do
  want=${entry%%|*}
  read -r -a args <<<"${entry#*|}"
  (cd "$work" && "$bin" "${args[@]}" >stdout 2>stderr)
  status=$?
  if [ "$status" != "$want" ] || [ "$(wc -l <"$work/stderr")" != 1 ]; then
    echo "natjoin ${args[*]}: exit status $status and $(wc -l <"$work/stderr") lines on stderr, want $want and one line"
    bad=1
  elif ! grep -qEf "$work/errors" "$work/stderr"; then
    echo "natjoin ${args[*]}: the manual page does not give the message: $(cat "$work/stderr")"
    bad=1
  fi
done
if [ "$bad" != 0 ]; then
  echo "the messages of the manual page, as patterns:"
  cat "$work/patterns"
fi
exit $bad
