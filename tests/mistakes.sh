#!/usr/bin/env bash
# Likely mistakes of a person typing tables by hand, or of an editor saving
# them, each with the warnings and the error it must get: BINARY. Then clean
# inputs, which must get none. Every run is `BINARY in out`; its stderr must
# be exactly the lines given, its status the one given, and a run that fails
# must leave no output.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
q="'"
w="natjoin: in"  # the start of every message

# name | input (printf format) | status | stderr (printf format)
mistakes=(
  "rows typed as the schema is, a blank after each comma|join(a,b)\n\na(k int, n char(5))\n1, ${q}x${q}\n\nb(n char(5), m int)\n${q}x${q},2\n|0|$w:4: warning: the key value ${q} x${q} of ${q}n char(5)${q} begins with a blank, which belongs to it: it does not equal ${q}x${q}\n$w:1: warning: ${q}a${q} and ${q}b${q} share ${q}n char(5)${q}, and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\n"
  "a blank before the comma of a key, in the streamed first table|join(a,b)\n\na(k int, n char(9))\n10 ,${q}Kovacs${q}\n11,${q}Nagy${q}\n\nb(k int)\n10\n11\n|0|$w:4: warning: the key value ${q}10 ${q} of ${q}k int${q} ends with a blank, which belongs to it: it does not equal ${q}10${q}\n"
  "blanks around right-side keys, five rows: three shown, two counted|join(a,b)\n\na(k int)\n1\n\nb(k int, v int)\n 1,1\n1 ,2\n 1 ,3\n1,4\n 1,5\n\t1,6\n|0|$w:7: warning: the key value ${q} 1${q} of ${q}k int${q} begins with a blank, which belongs to it: it does not equal ${q}1${q}\n$w:8: warning: the key value ${q}1 ${q} of ${q}k int${q} ends with a blank, which belongs to it: it does not equal ${q}1${q}\n$w:9: warning: the key value ${q} 1 ${q} of ${q}k int${q} begins and ends with a blank, which belongs to it: it does not equal ${q}1${q}\n$w:11: warning: 2 more like these on lines 11 to 12 (key values that begin or end in a blank)\n"
  "a blank in a key the join so far keeps for a later step|join(a,b,c)\n\na(k int, m int)\n1, 2\n\nb(k int)\n1\n\nc(m int)\n2\n|0|$w:4: warning: the key value ${q} 2${q} of ${q}m int${q} begins with a blank, which belongs to it: it does not equal ${q}2${q}\n$w:1: warning: the join so far and ${q}c${q} share ${q}m int${q}, and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\n"
  "too few fields|join(a)\n\na(k int, n char(5), z int)\n1,2\n1,2,3\n|0|$w:4: warning: the row has fewer fields (2) than table ${q}a${q} has attributes (3): the values it lacks are empty\n"
  "semicolons for commas, as a spreadsheet saves them|join(a)\n\na(k int, n int)\n1;2\n|0|$w:4: warning: the row has fewer fields (1) than table ${q}a${q} has attributes (2): the values it lacks are empty\n"
  "a line of blanks at the end of a table|join(a)\n\na(k int, n char(5))\n1,2\n  \n|0|$w:5: warning: the line holds only blanks, so it is a row of table ${q}a${q} (of empty values), not the empty line that ends a table\n"
  "a comma between apostrophes|join(c)\n\nc(k int, n char(20), y int)\n1,${q}Algebra, linear${q},2\n|0|$w:4: warning: the comma in ${q}Algebra, linear${q} separates two fields, though it stands between apostrophes: the row has more fields (4) than table ${q}c${q} has attributes (3), and the fields after it shift\n"
  "an underscore more on one side|join(a,b)\n\na(course_id int)\n1\n\nb(courseid int)\n1\n|0|$w:1: warning: ${q}a${q} and ${q}b${q} share no declaration, so their join is a cross product, though ${q}course_id int${q} and ${q}courseid int${q} differ only in underscores\n"
  "letter case|join(a,b)\n\na(Dno int)\n1\n\nb(dno int)\n1\n|0|$w:1: warning: ${q}a${q} and ${q}b${q} share no declaration, so their join is a cross product, though ${q}Dno int${q} and ${q}dno int${q} differ only in letter case\n"
  "a blank for an underscore, and letter case|join(a,b)\n\na(Course Id int)\n1\n\nb(course_id int)\n1\n|0|$w:1: warning: ${q}a${q} and ${q}b${q} share no declaration, so their join is a cross product, though ${q}Course Id int${q} and ${q}course_id int${q} differ only in letter case, blanks and underscores\n"
  "names one character apart, the earliest of the join so far named|join(a,b,c)\n\na(studentid int)\n1\n\nb(name char(5), room int)\n${q}x${q},1\n\nc(rooms int, studnetid int)\n1,1\n|0|$w:1: warning: the join so far and ${q}c${q} share no declaration, so their join is a cross product, though ${q}studentid int${q} and ${q}studnetid int${q} have names one character apart\n"
  "a second table of a name|join(a,b)\n\na(k int)\n1\n\na(k int)\n2\n\nb(k int)\n1\n|0|$w:6: warning: table ${q}a${q} has the name of the table on line 3: the join line${q}s name means that one, and this one is only echoed\n"
  "a declaration twice in a table that shares none|join(a)\n\na(k int, k int)\n1,2\n|0|$w:3: warning: declaration 2, ${q}k int${q}, repeats declaration 1 of table ${q}a${q}\n"
  "no row matches, on two declarations|join(a,b)\n\na(k int, m int)\n1,2\n\nb(m int, k int)\n1,2\n|0|$w:1: warning: ${q}a${q} and ${q}b${q} share ${q}k int${q} and ${q}m int${q}, and both have rows, but no two rows agree on them, so the join has no rows (values are compared byte for byte)\n"
  "a byte order mark before the join line|\xef\xbb\xbfjoin(a)\n\na(k int)\n1\n|0|$w:1: warning: the file begins with a UTF-8 byte order mark, which is skipped (the output keeps it)\n"
  "a blank after the join line's )|join(a,b) \n\na(k int)\n1\n|2|$w:1: the join line does not end in ${q})${q}: ${q} ${q} follows its last ${q})${q}\n"
  "a line of blanks where the empty line between tables belongs|join(a,b)\n\na(k int)\n1\n \nb(k int)\n1\n|2|$w:5: warning: the line holds only blanks, so it is a row of table ${q}a${q} (of empty values), not the empty line that ends a table\n$w:6: warning: the row ${q}b(k int)${q} of table ${q}a${q} reads like the schema line of ${q}b${q}, which the join line names (an empty line missing before it?)\n$w:1: no table is named ${q}b${q}; line 6, ${q}b(k int)${q}, is read as a row of ${q}a${q}: line 5 holds only blanks, so it is not the empty line that would end that table\n"
  "a type in capitals last|join(a)\n\na(k INT)\n1\n|2|$w:3: the attribute list is not closed by a ${q})${q} right after ${q}t${q} or ${q})${q}: its last ${q})${q} follows ${q}T${q}\n"
  "a blank before the join line's (, its warning before the error|join (a,b)\n\na(k int)\n1\n\nb(k int)\n1\n|2|$w:1: warning: the join line begins with ${q}join ${q}, not ${q}join(${q}: those five characters are skipped unread\n$w:1: no table is named ${q}(a${q}\n"
)

# name | input (printf format): runs that must stay silent.
clean=(
  "a plain join|join(a,b)\n\na(k int, n char(5))\n1,${q}x${q}\n2,${q}y${q}\n\nb(k int, m int)\n1,3\n"
  "inner blanks in a key|join(a,b)\n\na(city char(20))\n${q}New York${q}\n\nb(city char(20), n int)\n${q}New York${q},1\n"
  "blanks inside the apostrophes of a key|join(a,b)\n\na(n char(5))\n${q} x ${q}\n\nb(n char(5))\n${q} x ${q}\n"
  "a cross product of plainly unrelated attributes|join(a,b)\n\na(colour char(9))\n${q}red${q}\n\nb(size int, weight int)\n1,2\n"
  "short names a character apart|join(a,b)\n\na(id int)\n1\n\nb(ix int)\n1\n"
  "some rows match|join(a,b)\n\na(k int)\n1\n2\n\nb(k int)\n2\n3\n"
  "an empty table on either side|join(a,b,c)\n\na(k int)\n1\n\nb(k int)\n\nc(k int)\n1\n"
  "an empty value in a key|join(a,b)\n\na(k int, v int)\n,1\n\nb(k int)\n\n"
  "a blank in a field no key reads|join(a,b)\n\na(k int, n char(5))\n1, ${q}x${q}\n\nb(k int)\n1\n"
  "a table joined with itself|join(a,a)\n\na(k int)\n1\n"
  "crlf line ends|join(a,b)\r\n\r\na(k int)\r\n1\r\n\r\nb(k int)\r\n1\r\n"
)

bad=0
complain() { echo "$1: $2"; bad=1; }
run() {  # input (printf format): runs in a fresh folder
  rm -f "$work/in" "$work/out" "$work/stderr"
  # shellcheck disable=SC2059
  printf "$1" >"$work/in"
  (cd "$work" && "$bin" in out >/dev/null 2>stderr)
}
for entry in "${mistakes[@]}"; do
  IFS='|' read -r name input status want <<<"$entry"
  run "$input"
  got=$?
  [ "$got" = "$status" ] || complain "$name" "exit status $got, want $status"
  # shellcheck disable=SC2059
  cmp -s "$work/stderr" <(printf "$want") ||
    complain "$name" "stderr:"$'\n'"$(cat "$work/stderr")"$'\n'"want:"$'\n'"$(printf "$want")"
  [ "$status" = 0 ] || [ ! -e "$work/out" ] || complain "$name" "a failed run wrote its output"
done
for entry in "${clean[@]}"; do
  IFS='|' read -r name input <<<"$entry"
  run "$input"
  got=$?
  [ "$got" = 0 ] || complain "$name" "exit status $got, want 0"
  [ -s "$work/stderr" ] && complain "$name" "not silent: $(cat "$work/stderr")"
done
exit $bad
