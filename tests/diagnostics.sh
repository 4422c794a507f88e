#!/usr/bin/env bash
# diagnostics.sh NATJOIN: the errors and warnings, one row a case. Each row is
# written out as a case folder and run by golden.sh (see there), so that a
# row is checked as a folder under cases/ would be:
#
#   fails NAME INPUT STDERR         the run fails with status 2 and the
#                                   lines STDERR (its warnings, then the
#                                   error), and leaves the existing output
#                                   ("old output") as it was
#   warns NAME INPUT STDERR RESULT  the run succeeds with the lines STDERR on
#                                   standard error; the output is INPUT, an
#                                   empty line and RESULT
#
# INPUT, STDERR and RESULT are read as printf's %b reads them. `existing=`
# before a row: there is no output before the run, and it must not be made;
# `args=...`: the command line, in place of `input output`.
#
# diagnostics.sh --inputs DIR: writes each row's input to DIR/case-NAME and
# runs nothing (the fuzz target's seeds).
set -u
inputs=""
if [ $# -eq 2 ] && [ "$1" = --inputs ]; then
  inputs=$2
elif [ $# -eq 1 ]; then
  tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
else
  echo "usage: $0 NATJOIN, or $0 --inputs DIR" >&2
  exit 64
fi
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0

# A fresh case folder for row NAME holding INPUT, its path in dir; with
# --inputs, only the input, and false.
newcase() {
  if [ -n "$inputs" ]; then
    printf '%b' "$2" >"$inputs/case-${1// /-}"
    return 1
  fi
  dir=$work/$((passed + failed))
  mkdir "$dir"
  printf '%b' "$2" >"$dir/input"
  [ -z "${args-}" ] || printf '%s\n' "$args" >"$dir/args"
}

# Runs the case folder of row NAME.
runcase() {
  local report
  if report=$(bash "$here/golden.sh" "$tool" "$dir" 2>&1); then
    echo "ok   $1"
    passed=$((passed + 1))
  else
    echo "FAIL $1"
    printf '%s\n' "$report" | sed 's/^/       /'
    failed=$((failed + 1))
  fi
}

fails() {
  newcase "$1" "$2" || return 0
  printf '%b\n' "$3" >"$dir/stderr"
  echo 2 >"$dir/status"
  local old=${existing-old output}
  [ -z "$old" ] || printf '%s\n' "$old" >"$dir/existing"
  runcase "$1"
}

warns() {
  newcase "$1" "$2" || return 0
  printf '%b\n' "$3" >"$dir/stderr"
  { printf '%b\n' "$2"; printf '%b' "$4"; } >"$dir/expected"
  runcase "$1"
}

# Errors.
fails "characters after close" \
  "join(a)\n\na(k int) \n1\n" \
  "natjoin: input:3: characters follow the ')' that closes the attribute list: ' '"
fails "declaration twice" \
  "join(a,b)\n\na(k int, v int)\n1,2\n\nb(k int, k int)\n1,1\n" \
  "natjoin: input:6: warning: declaration 2, 'k int', repeats declaration 1 of table 'b'\nnatjoin: input:1: the declaration 'k int' is common to 'a' and 'b' but stands more than once in 'b'"
fails "declaration twice in join so far" \
  "join(a,b,c)\n\na(k int, k int)\n1,2\n\nb(x int)\n3\n\nc(k int)\n1\n" \
  "natjoin: input:3: warning: declaration 2, 'k int', repeats declaration 1 of table 'a'\nnatjoin: input:1: the declaration 'k int' is common to the join so far and 'c' but stands more than once in the join so far"
fails "empty declaration" \
  "join(a)\n\na(x int,t), y int)\n1\n" \
  "natjoin: input:3: attribute declaration 2 is empty"
fails "empty input" \
  "" \
  "natjoin: input: the file is empty"
existing= fails "empty input no output created" \
  "" \
  "natjoin: input: the file is empty"
fails "empty name" \
  "join(part))\n\npart(pno int, pname char(20), colour char(10))\n1,'bolt','red'\n2,'nut','blue'\n\nstock(pno int, qty int)\n1,5\n2,40\n" \
  "natjoin: input:1: no table is named ''"
fails "file ends in schema line" \
  "join(a)\n\na(k int, v char(3)" \
  "natjoin: input:3: the attribute list is not closed by a ')' right after 't' or ')': its last ')' follows '3'"
fails "in unnamed table" \
  "join(a)\n\na(k int)\n1\n\nb,c(k int)\n1\n" \
  "natjoin: input:6: the schema line has 2 attributes by its commas but 1 by its declarations (a comma in the table name, or two in a row?)"
fails "join line open" \
  "join(a,b\n\na(k int)\n" \
  "natjoin: input:1: the join line does not end in ')': it has none"
fails "join line short" \
  "join(\n\na(k int)\n" \
  "natjoin: input:1: the join line is shorter than 6 characters"
fails "list not closed" \
  "join(a)\n\na(k date)\n1\n" \
  "natjoin: input:3: the attribute list is not closed by a ')' right after 't' or ')': its last ')' follows 'e'"
fails "name differs in blanks" \
  "join(emp, dept)\n\nemp(dno int)\n1\n\ndept(dno int)\n1\n" \
  "natjoin: input:1: no table is named ' dept'; the table 'dept' on line 6 differs from it only in blanks around the name"
fails "name differs in case" \
  "join(rendelés)\n\nRendelés(k int)\n1\n" \
  "natjoin: input:1: no table is named 'rendelés'; the table 'Rendelés' on line 3 differs from it only in letter case"
args="input input" existing= fails "output is input" \
  "join(part,stock)\n\npart(pno int, pname char(20), colour char(10))\n1,'bolt','red'\n2,'nut','blue'\n\nstock(pno int, qty int)\n1,5\n2,40\n" \
  "natjoin: input: is the input file; writing it would destroy the input"
fails "schema without paren" \
  "join(a)\n\na k int\n1\n" \
  "natjoin: input:3: the schema line has no '('"
fails "table glued to the one before" \
  "join(emp,dept)\n\nemp(ename char(9), dno int)\n'ann',1\ndept(dno int, dname char(9))\n1,'sales'\n" \
  "natjoin: input:5: warning: the row 'dept(dno int, dname char(9))' of table 'emp' reads like the schema line of 'dept', which the join line names (an empty line missing before it?)\nnatjoin: input:1: no table is named 'dept'; line 5, 'dept(dno int, dname char(9))', is read as a row of 'emp' (an empty line missing before it?)"
fails "two commas in a row" \
  "join(a)\n\na(x int,,y int)\n1\n" \
  "natjoin: input:3: the schema line has 3 attributes by its commas but 2 by its declarations (a comma in the table name, or two in a row?)"
fails "unknown table" \
  "join(part,stocks)\n\npart(pno int, pname char(20), colour char(10))\n1,'bolt','red'\n2,'nut','blue'\n\nstock(pno int, qty int)\n1,5\n2,40\n" \
  "natjoin: input:1: no table is named 'stocks'"

# Warnings.
warns "blanks around declarations" \
  "join(emp,dept)\n\nemp(dno int , ename char(9),  age int)\n1,'ann',40\n\ndept(dno int, dname char(9))\n1,'sales'\n" \
  "natjoin: input:3: warning: declaration 1, 'dno int ', ends with a blank, which belongs to it: it does not equal 'dno int'\nnatjoin: input:3: warning: declaration 3, ' age int', begins with a blank, which belongs to it: it does not equal 'age int'\nnatjoin: input:1: warning: 'emp' and 'dept' share no declaration, so their join is a cross product, though both have an attribute 'dno': 'dno int ' and 'dno int' differ" \
  "result(dno int , ename char(9),  age int, dno int, dname char(9))\n'1','ann',40,1,'sales'\n"
warns "comma inside type" \
  "join(t)\n\nt(k int, price decimal(5,2), tax decimal(4, 1))\n1,'9.99','0.5'\n\nu())\n'x'\n" \
  "natjoin: input:3: warning: declaration 2, 'price decimal(5', leaves a '(' open (a comma inside a type's parentheses ends the declaration, and the character after that comma is skipped)\nnatjoin: input:3: warning: declaration 4, 'tax decimal(4', leaves a '(' open (a comma inside a type's parentheses ends the declaration, and the character after that comma is skipped)\nnatjoin: input:4: warning: the row has fewer fields (3) than table 't' has attributes (5): the values it lacks are empty\nnatjoin: input:6: warning: declaration 1, ')', has a ')' that closes no '('" \
  "result(k int, price decimal(5, ), tax decimal(4, 1))\n1,'9.99','0.5','',''\n"
warns "row reads like schema line" \
  "join(emp,dept)\n\nemp(ename char(9), dno int)\n'ann',1\ndept(dno int, dname char(9))\n\ndept(dno int, dname char(9))\n1,'sales'\n" \
  "natjoin: input:5: warning: the row 'dept(dno int, dname char(9))' of table 'emp' reads like the schema line of 'dept', which the join line names (an empty line missing before it?)\nnatjoin: input:5: warning: the key value ' dname char(9))' of 'dno int' begins with a blank, which belongs to it: it does not equal 'dname char(9))'" \
  "result(ename char(9), dno int, dname char(9))\n'ann',1,'sales'\n"
warns "rows with extra fields counted" \
  "join(a,b)\n\na(k int, v int)\n1,1,x\n2,2\n3,3,x,y\n4,4,x\n5,5,x\n6,6,x\n7,7,x\n\nb(k int)\n1\n2,x\n" \
  "natjoin: input:4: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:6: warning: the row has more fields (4) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:7: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:8: warning: 3 more like these on lines 8 to 10 (rows with more fields than attributes)\nnatjoin: input:14: warning: the row has more fields (2) than table 'b' has attributes (1): what follows field 1 is dropped" \
  "result(k int, v int)\n1,1\n2,2\n"

[ -n "$inputs" ] && exit 0
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
