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
#   silent NAME INPUT RESULT        the run succeeds with nothing on standard
#                                   error; the output is as for warns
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
# shellcheck source-path=SCRIPTDIR source=tally.sh
. "$here/tally.sh"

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
  local report problems=()
  report=$(bash "$here/golden.sh" "$tool" "$dir" 2>&1) || mapfile -t problems <<<"$report"
  tally "$1" "${problems[@]}"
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

silent() {
  newcase "$1" "$2" || return 0
  { printf '%b\n' "$2"; printf '%b' "$3"; } >"$dir/expected"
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
  "join(a)\n\na(k int, v char" \
  "natjoin: input:3: the attribute list is not closed: the line has no ')' after its '('"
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
  "join(a)\n\na(k date\n1\n" \
  "natjoin: input:3: the attribute list is not closed: the line has no ')' after its '('"
fails "characters after the last ) of a list no ) after t closes" \
  "join(a)\n\na(k date);\n1\n" \
  "natjoin: input:3: characters follow the ')' that closes the attribute list: ';'"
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
  "natjoin: input:1: warning: 'emp' and 'dept' share no declaration, so their join is a cross product, though both have an attribute 'dno': 'dno int ' and 'dno int' differ\nnatjoin: input:3: warning: declaration 1, 'dno int ', ends with a blank, which belongs to it: it does not equal 'dno int'\nnatjoin: input:3: warning: declaration 3, ' age int', begins with a blank, which belongs to it: it does not equal 'age int'" \
  "result(dno int , ename char(9),  age int, dno int, dname char(9))\n'1','ann',40,1,'sales'\n"
# The input ends without a line feed: the output ends its last line with one.
warns "file ends in schema line after a type's )" \
  "join(a)\n\na(k int, v char(3)" \
  "natjoin: input:3: warning: declaration 2, 'v char(3', leaves a '(' open (the line's last ')' closes the attribute list, not that '(': a ')' missing at the end of the line?)" \
  "\nresult(k int, v char(3)\n"
warns "comma inside type" \
  "join(t)\n\nt(k int, price decimal(5,2), tax decimal(4, 1))\n1,'9.99','0.5'\n\nu())\n'x'\n" \
  "natjoin: input:3: warning: declaration 2, 'price decimal(5', leaves a '(' open (a comma inside a type's parentheses ends the declaration, and the character after that comma is skipped)\nnatjoin: input:3: warning: declaration 4, 'tax decimal(4', leaves a '(' open (a comma inside a type's parentheses ends the declaration, and the character after that comma is skipped)\nnatjoin: input:4: warning: the row has fewer fields (3) than table 't' has attributes (5): the values it lacks are empty\nnatjoin: input:6: warning: declaration 1, ')', has a ')' that closes no '('" \
  "result(k int, price decimal(5, ), tax decimal(4, 1))\n1,'9.99','0.5','',''\n"
warns "row reads like schema line" \
  "join(emp,dept)\n\nemp(ename char(9), dno int)\n'ann',1\ndept(dno int, dname char(9))\n\ndept(dno int, dname char(9))\n1,'sales'\n" \
  "natjoin: input:5: warning: the row 'dept(dno int, dname char(9))' of table 'emp' reads like the schema line of 'dept', which the join line names (an empty line missing before it?)\nnatjoin: input:5: warning: the key value ' dname char(9))' of 'dno int' begins with a blank, which belongs to it: it does not equal 'dname char(9))'; write dname char(9)) with no blank before it" \
  "result(ename char(9), dno int, dname char(9))\n'ann',1,'sales'\n"
warns "rows with extra fields counted" \
  "join(a,b)\n\na(k int, v int)\n1,1,x\n2,2\n3,3,x,y\n4,4,x\n5,5,x\n6,6,x\n7,7,x\n\nb(k int)\n1\n2,x\n" \
  "natjoin: input:4: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:6: warning: the row has more fields (4) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:7: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:8: warning: 3 more like these on lines 8 to 10 (rows with more fields than attributes)\nnatjoin: input:14: warning: the row has more fields (2) than table 'b' has attributes (1): what follows field 1 is dropped" \
  "result(k int, v int)\n1,1\n2,2\n"

# Likely mistakes of input typed by hand, or saved by an editor or a
# spreadsheet (HACKING.md lists them rule by rule): the errors that say what
# they found, and the warnings, which leave the output as it would be.
fails "a blank after the join line's )" \
  "join(a,b) \n\na(k int)\n1\n" \
  "natjoin: input:1: the join line does not end in ')': ' ' follows its last ')'"
fails "a line of blanks where the empty line between tables belongs" \
  "join(a,b)\n\na(k int)\n1\n \nb(k int)\n1\n" \
  "natjoin: input:5: warning: the line holds only blanks, so it is a row of table 'a' (of empty values), not the empty line that ends a table\nnatjoin: input:6: warning: the row 'b(k int)' of table 'a' reads like the schema line of 'b', which the join line names (an empty line missing before it?)\nnatjoin: input:1: no table is named 'b'; line 6, 'b(k int)', is read as a row of 'a': line 5 holds only blanks, so it is not the empty line that would end that table"
fails "a blank before the join line's (, its warning before the error" \
  "join (a,b)\n\na(k int)\n1\n\nb(k int)\n1\n" \
  "natjoin: input:1: warning: the join line begins with 'join ', not 'join(': those five characters are skipped unread\nnatjoin: input:1: no table is named '(a'"
warns "rows typed as the schema is, a blank after each comma" \
  "join(a,b)\n\na(k int, n char(5))\n1, 'x'\n\nb(n char(5), m int)\n'x',2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'n char(5)', and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\nnatjoin: input:4: warning: the key value ' x' of 'n char(5)' begins with a blank, which belongs to it: it does not equal 'x', and its apostrophes are dropped, not read as quotes; write 'x' with no blank before it" \
  "result(k int, n char(5), m int)\n"
warns "a blank before the comma of a key, in the streamed first table" \
  "join(a,b)\n\na(k int, n char(9))\n10 ,'Kovacs'\n11,'Nagy'\n\nb(k int)\n10\n11\n" \
  "natjoin: input:4: warning: the key value '10 ' of 'k int' ends with a blank, which belongs to it: it does not equal '10'; write 10 with no blank after it" \
  "result(k int, n char(9))\n11,'Nagy'\n"
warns "blanks around right-side keys, five rows: three shown, two counted" \
  "join(a,b)\n\na(k int)\n1\n\nb(k int, v int)\n 1,1\n1 ,2\n 1 ,3\n1,4\n 1,5\n\t1,6\n" \
  "natjoin: input:7: warning: the key value ' 1' of 'k int' begins with a blank, which belongs to it: it does not equal '1'; write 1 with no blank before it\nnatjoin: input:8: warning: the key value '1 ' of 'k int' ends with a blank, which belongs to it: it does not equal '1'; write 1 with no blank after it\nnatjoin: input:9: warning: the key value ' 1 ' of 'k int' begins and ends with a blank, which belongs to it: it does not equal '1'; write 1 with no blank around it\nnatjoin: input:11: warning: 2 more like these on lines 11 to 12 (values that begin or end in a blank)" \
  "result(k int, v int)\n1,4\n"
warns "a row whose key of two columns has two blank-edged fields: one warning for the row" \
  "join(a,b)\n\na(k int, m int)\n1,2\n\nb(k int, m int)\n 1, 2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int' and 'm int', and both have rows, but no two rows agree on them, so the join has no rows (values are compared byte for byte)\nnatjoin: input:7: warning: the key value ' 1' of 'k int' begins with a blank, which belongs to it: it does not equal '1'; write 1 with no blank before it" \
  "result(k int, m int)\n"
warns "a blank in a key the join so far keeps for a later step" \
  "join(a,b,c)\n\na(k int, m int)\n1, 2\n\nb(k int)\n1\n\nc(m int)\n2\n" \
  "natjoin: input:1: warning: the join so far and 'c' share 'm int', and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\nnatjoin: input:4: warning: the key value ' 2' of 'm int' begins with a blank, which belongs to it: it does not equal '2'; write 2 with no blank before it" \
  "result(k int, m int)\n"
warns "too few fields" \
  "join(a)\n\na(k int, n char(5), z int)\n1,2\n1,2,3\n" \
  "natjoin: input:4: warning: the row has fewer fields (2) than table 'a' has attributes (3): the values it lacks are empty" \
  "result(k int, n char(5), z int)\n1,'2',\n1,'2',3\n"
warns "semicolons for commas, as a spreadsheet saves them" \
  "join(a)\n\na(k int, n int)\n1;2\n" \
  "natjoin: input:4: warning: the row has fewer fields (1) than table 'a' has attributes (2): the values it lacks are empty" \
  "result(k int, n int)\n1;2,\n"
warns "a line of blanks at the end of a table" \
  "join(a)\n\na(k int, n char(5))\n1,2\n  \n" \
  "natjoin: input:5: warning: the line holds only blanks, so it is a row of table 'a' (of empty values), not the empty line that ends a table" \
  "result(k int, n char(5))\n1,'2'\n'  ',''\n"
warns "a line holding a tab in a one-column table" \
  "join(a)\n\na(k int)\n1\n\t\n2\n" \
  "natjoin: input:5: warning: the line holds only blanks, so it is a row of table 'a' (of empty values), not the empty line that ends a table" \
  "result(k int)\n1\n'\t'\n2\n"
warns "a comma between apostrophes that do not close" \
  "join(c)\n\nc(k int, n char(20), y int)\n1,'Algebra, linear' ,2\n2,'O'Brien, Pat',3\n" \
  "natjoin: input:4: warning: the comma in 'Algebra, linear' separates two fields, though it stands between apostrophes: the apostrophe after 'r' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'c' has attributes (3), and the fields after it shift ('Algebra, linear' is one value)\nnatjoin: input:4: warning: the value 'Algebra' of 'n char(20)' lost an apostrophe: it is written 'Algebra, and the apostrophe after 'r' is followed by ' ', not by a comma or the line's end, so it does not close the value\nnatjoin: input:5: warning: the comma in 'O'Brien, Pat' separates two fields, though it stands between apostrophes: the apostrophe after 'O' is followed by 'B', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'c' has attributes (3), and the fields after it shift ('O''Brien, Pat' is one value)\nnatjoin: input:5: warning: the value 'OBrien' of 'n char(20)' lost an apostrophe: it is written 'O'Brien, and the apostrophe after 'O' is followed by 'B', not by a comma or the line's end, so it does not close the value" \
  "result(k int, n char(20), y int)\n1,'Algebra',' linear '\n2,'OBrien',' Pat'\n"
warns "a comma between apostrophes after a blank" \
  "join(c)\n\nc(k int, n char(20), y int)\n1, 'Algebra, linear',2\n" \
  "natjoin: input:4: warning: the comma in 'Algebra, linear' separates two fields, though it stands between apostrophes: a blank stands before the apostrophe that opens the value; the row has more fields (4) than table 'c' has attributes (3), and the fields after it shift ('Algebra, linear' is one value)\nnatjoin: input:4: warning: the value ' Algebra' of 'n char(20)' lost an apostrophe: it is written  'Algebra, and a blank stands before the apostrophe that opens the value" \
  "result(k int, n char(20), y int)\n1,' Algebra',' linear'\n"
warns "a lone apostrophe before a comma opens a value that does not close" \
  "join(p)\n\np(k int, suffix char(9), n int)\n1,', Jr.' ,2\n" \
  "natjoin: input:4: warning: the comma in ', Jr.' separates two fields, though it stands between apostrophes: the apostrophe after '.' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'p' has attributes (3), and the fields after it shift (', Jr.' is one value)\nnatjoin: input:4: warning: the value '' of 'suffix char(9)' lost an apostrophe: it is written ', and the apostrophe after '.' is followed by ' ', not by a comma or the line's end, so it does not close the value" \
  "result(k int, suffix char(9), n int)\n1,'',' Jr. '\n"
warns "commas between apostrophes in two tables, two rows each: all four shown" \
  "join(a,b)\n\na(k int, n char(9), x int)\n1,'a, b' ,x\n2,'a, b' ,x\n\nb(k int, m char(9), y int)\n1,'c, d' ,y\n2,'c, d' ,y\n" \
  "natjoin: input:4: warning: the comma in 'a, b' separates two fields, though it stands between apostrophes: the apostrophe after 'b' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'a' has attributes (3), and the fields after it shift ('a, b' is one value)\nnatjoin: input:4: warning: the value 'a' of 'n char(9)' lost an apostrophe: it is written 'a, and the apostrophe after 'b' is followed by ' ', not by a comma or the line's end, so it does not close the value\nnatjoin: input:5: warning: the comma in 'a, b' separates two fields, though it stands between apostrophes: the apostrophe after 'b' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'a' has attributes (3), and the fields after it shift ('a, b' is one value)\nnatjoin: input:5: warning: the value 'a' of 'n char(9)' lost an apostrophe: it is written 'a, and the apostrophe after 'b' is followed by ' ', not by a comma or the line's end, so it does not close the value\nnatjoin: input:8: warning: the comma in 'c, d' separates two fields, though it stands between apostrophes: the apostrophe after 'd' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'b' has attributes (3), and the fields after it shift ('c, d' is one value)\nnatjoin: input:8: warning: the value 'c' of 'm char(9)' lost an apostrophe: it is written 'c, and the apostrophe after 'd' is followed by ' ', not by a comma or the line's end, so it does not close the value\nnatjoin: input:9: warning: the comma in 'c, d' separates two fields, though it stands between apostrophes: the apostrophe after 'd' is followed by ' ', not by a comma or the line's end, so it does not close the value; the row has more fields (4) than table 'b' has attributes (3), and the fields after it shift ('c, d' is one value)\nnatjoin: input:9: warning: the value 'c' of 'm char(9)' lost an apostrophe: it is written 'c, and the apostrophe after 'd' is followed by ' ', not by a comma or the line's end, so it does not close the value" \
  "result(k int, n char(9), x int, m char(9), y int)\n1,'a',' b ','c',' d '\n2,'a',' b ','c',' d '\n"
warns "apostrophes inside values not doubled, in the streamed first table and a right side" \
  "join(p,q)\n\np(k int, name char(20))\n1,'O'Brien'\n2,O'Neil\n3,'abc\n4,'Geġark'unik'\n5,'x''\n\nq(name char(20))\n'OBrien'\n'x'y'\n" \
  "natjoin: input:4: warning: the value 'OBrien' of 'name char(20)' lost an apostrophe: it is written 'O'Brien', and the apostrophe after 'O' is followed by 'B', not by a comma or the line's end, so it does not close the value; 'O''Brien' keeps it\nnatjoin: input:5: warning: the value 'ONeil' of 'name char(20)' lost an apostrophe: it is written O'Neil, and an apostrophe outside apostrophes is dropped; 'O''Neil' keeps it\nnatjoin: input:6: warning: the value 'abc' of 'name char(20)' lost an apostrophe: it is written 'abc, and no apostrophe closes the value\nnatjoin: input:7: warning: 2 more like these on lines 7 to 8 (values that lost an apostrophe)\nnatjoin: input:12: warning: the value 'xy' of 'name char(20)' lost an apostrophe: it is written 'x'y', and the apostrophe after 'x' is followed by 'y', not by a comma or the line's end, so it does not close the value; 'x''y' keeps it" \
  "result(k int, name char(20))\n1,'OBrien'\n"
warns "an underscore more on one side" \
  "join(a,b)\n\na(course_id int)\n1\n\nb(courseid int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'course_id int' and 'courseid int' differ only in underscores" \
  "result(course_id int, courseid int)\n1,1\n"
warns "letter case" \
  "join(a,b)\n\na(Dno int)\n1\n\nb(dno int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'Dno int' and 'dno int' differ only in letter case" \
  "result(Dno int, dno int)\n1,1\n"
warns "a blank for an underscore, and letter case" \
  "join(a,b)\n\na(Course Id int)\n1\n\nb(course_id int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'Course Id int' and 'course_id int' differ only in letter case, blanks and underscores" \
  "result(Course Id int, course_id int)\n1,1\n"
warns "names one character apart, the earliest of the join so far named" \
  "join(a,b,c)\n\na(studentid int)\n1\n\nb(name char(5), room int)\n'x',1\n\nc(rooms int, studnetid int)\n1,1\n" \
  "natjoin: input:1: warning: the join so far and 'c' share no declaration, so their join is a cross product, though 'studentid int' and 'studnetid int' have names one character apart" \
  "result(studentid int, name char(5), room int, rooms int, studnetid int)\n1,'x',1,1,1\n"
warns "names one character apart, behind the same name in capitals" \
  "join(a,b)\n\na(Room char(5), rooms int)\n'x',1\n\nb(room int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'rooms int' and 'room int' have names one character apart" \
  "result(Room char(5), rooms int, room int)\n'x',1,1\n"
warns "the closest of two alike names, the earlier" \
  "join(a,b)\n\na(Dno int, D_NO int)\n1,2\n\nb(dno int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'Dno int' and 'dno int' differ only in letter case" \
  "result(Dno int, D_NO int, dno int)\n1,2,1\n"
warns "the closest of two alike names, the later" \
  "join(a,b)\n\na(D_NO int, Dno int)\n1,2\n\nb(dno int)\n1\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though 'Dno int' and 'dno int' differ only in letter case" \
  "result(D_NO int, Dno int, dno int)\n1,2,1\n"
warns "the closest pair of two, a later left column and a later right one" \
  "join(a,b)\n\na(Dno int, id char(5))\n1,'x'\n\nb(dno int, id int)\n1,2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share no declaration, so their join is a cross product, though both have an attribute 'id': 'id char(5)' and 'id int' differ" \
  "result(Dno int, id char(5), dno int, id int)\n1,'x',1,2\n"
warns "a second table of a name" \
  "join(a,b)\n\na(k int)\n1\n\na(k int)\n2\n\nb(k int)\n1\n" \
  "natjoin: input:6: warning: table 'a' has the name of the table on line 3: the join line's name means that one, and this one is only echoed" \
  "result(k int)\n1\n"
warns "six tables of one name: three warnings for the file, the rest counted" \
  "join(a)\n\na(k int)\n1\n\na(k int)\n2\n\na(k int)\n3\n\na(k int)\n4\n\na(k int)\n5\n\na(k int)\n6\n" \
  "natjoin: input:6: warning: table 'a' has the name of the table on line 3: the join line's name means that one, and this one is only echoed\nnatjoin: input:9: warning: table 'a' has the name of the table on line 3: the join line's name means that one, and this one is only echoed\nnatjoin: input:12: warning: table 'a' has the name of the table on line 3: the join line's name means that one, and this one is only echoed\nnatjoin: input:15: warning: 2 more like these on lines 15 to 18 (tables of a name already taken)" \
  "result(k int)\n1\n"
warns "a declaration twice in a table that shares none" \
  "join(a)\n\na(k int, k int)\n1,2\n" \
  "natjoin: input:3: warning: declaration 2, 'k int', repeats declaration 1 of table 'a'" \
  "result(k int, k int)\n1,2\n"
warns "no row matches, on two declarations" \
  "join(a,b)\n\na(k int, m int)\n1,2\n\nb(m int, k int)\n1,2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int' and 'm int', and both have rows, but no two rows agree on them, so the join has no rows (values are compared byte for byte)" \
  "result(k int, m int)\n"
warns "no row matches, on four declarations: three named, one counted" \
  "join(a,b)\n\na(k int, m int, x int, y int)\n1,2,3,4\n\nb(y int, x int, m int, k int)\n1,2,3,4\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int', 'm int', 'x int' and 1 more, and both have rows, but no two rows agree on them, so the join has no rows (values are compared byte for byte)" \
  "result(k int, m int, x int, y int)\n"
warns "a byte order mark before the join line" \
  "\xef\xbb\xbfjoin(a)\n\na(k int)\n1\n" \
  "natjoin: input:1: warning: the file begins with a UTF-8 byte order mark, which is skipped (the output keeps it)" \
  "result(k int)\n1\n"

# Clean inputs: plain joins, blanks inside values, unrelated attributes, some
# or no rows matching for want of rows: no warning.
silent "a plain join" \
  "join(a,b)\n\na(k int, n char(5))\n1,'x'\n2,'y'\n\nb(k int, m int)\n1,3\n" \
  "result(k int, n char(5), m int)\n1,'x',3\n"
silent "inner blanks in a key" \
  "join(a,b)\n\na(city char(20))\n'New York'\n\nb(city char(20), n int)\n'New York',1\n" \
  "result(city char(20), n int)\n'New York',1\n"
silent "blanks inside the apostrophes of a key" \
  "join(a,b)\n\na(n char(5))\n' x '\n\nb(n char(5))\n' x '\n" \
  "result(n char(5))\n' x '\n"
silent "commas and doubled apostrophes inside quoted values, a key among them" \
  "join(a,b)\n\na(name char(40), n int)\n'Korea, Republic of',1\n'O''Brien',2\n'''quoted''',3\n\nb(name char(40), note text)\n'Korea, Republic of','a, b'\n'O''Brien','it''s'\n'''quoted''',''\n'Korea',x\n" \
  "result(name char(40), n int, note text)\n'Korea, Republic of',1,'a, b'\n'O''Brien',2,'it''s'\n'''quoted''',3,\n"
warns "values between apostrophes with blanks around them" \
  "join(a)\n\na(k int, n char(5))\n1, 'x' \n" \
  "natjoin: input:4: warning: the value ' x ' of 'n char(5)' begins and ends with a blank, which belongs to it, and its apostrophes are dropped, not read as quotes; write 'x' with no blank around it" \
  "result(k int, n char(5))\n1,' x '\n"
silent "a cross product of plainly unrelated attributes" \
  "join(a,b)\n\na(colour char(9))\n'red'\n\nb(size int, weight int)\n1,2\n" \
  "result(colour char(9), size int, weight int)\n'red',1,2\n"
silent "short names a character apart" \
  "join(a,b)\n\na(id int)\n1\n\nb(ix int)\n1\n" \
  "result(id int, ix int)\n1,1\n"
silent "names a digit apart, the digit on the right" \
  "join(a,b)\n\na(cola int)\n1\n\nb(col1 int)\n1\n" \
  "result(cola int, col1 int)\n1,1\n"
silent "names a digit apart, the digit on the left" \
  "join(a,b)\n\na(col1 int)\n1\n\nb(cola int)\n1\n" \
  "result(col1 int, cola int)\n1,1\n"
silent "some rows match" \
  "join(a,b)\n\na(k int)\n1\n2\n\nb(k int)\n2\n3\n" \
  "result(k int)\n2\n"
silent "an empty table on either side" \
  "join(a,b,c)\n\na(k int)\n1\n\nb(k int)\n\nc(k int)\n1\n" \
  "result(k int)\n"
silent "an empty value in a key" \
  "join(a,b)\n\na(k int, v int)\n,1\n\nb(k int)\n\n" \
  "result(k int, v int)\n"
warns "a blank in a field no key reads" \
  "join(a,b)\n\na(k int, n char(5))\n1, 'x'\n\nb(k int)\n1\n" \
  "natjoin: input:4: warning: the value ' x' of 'n char(5)' begins with a blank, which belongs to it, and its apostrophes are dropped, not read as quotes; write 'x' with no blank before it" \
  "result(k int, n char(5))\n1,' x'\n"
silent "types of any spelling last, a key among them" \
  "join(t,u)\n\nt(id INTEGER, name TEXT)\n1,'Ann'\n2,'Bob'\n\nu(id INTEGER, born date)\n2,1990-01-02\n1,'1985-03-04'\n3,2001-05-06\n" \
  "result(id INTEGER, name TEXT, born date)\n'1','Ann','1985-03-04'\n'2','Bob','1990-01-02'\n"
silent "a type in capitals last" \
  "join(a)\n\na(k INT)\n1\n" \
  "result(k INT)\n'1'\n"
silent "a table joined with itself" \
  "join(a,a)\n\na(k int)\n1\n" \
  "result(k int)\n1\n"

# --strict: a warning fails the run after the warnings, and the output stays
# as it was, whether the warning was found while the input was read, while a
# table was cut, or once the last rows were written; a clean input gives the
# bytes it gives without the option.
args="--strict input output" fails "--strict, a warning found while reading" \
  "join(a)\n\na(k int, v int)\n1\n" \
  "natjoin: input:4: warning: the row has fewer fields (1) than table 'a' has attributes (2): the values it lacks are empty\nnatjoin: input: 1 warning, and --strict makes it an error"
args="--strict input output" existing= fails "--strict, a warning found while reading, no output made" \
  "join(a)\n\na(k int, v int)\n1\n" \
  "natjoin: input:4: warning: the row has fewer fields (1) than table 'a' has attributes (2): the values it lacks are empty\nnatjoin: input: 1 warning, and --strict makes it an error"
args="--strict input output" fails "--strict, the last step's warning, found once its rows are written" \
  "join(a,b)\n\na(k int)\n1\n\nb(k int)\n2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int', and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\nnatjoin: input: 1 warning, and --strict makes it an error"
args="--strict input output" fails "--strict, a blank in a key of a table cut ahead, and no row" \
  "join(a,b,c)\n\na(k int)\n1\n\nb(k int, v int)\n1 ,2\n\nc(v int)\n2\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int', and both have rows, but no two rows agree on it, so the join has no rows (values are compared byte for byte)\nnatjoin: input:7: warning: the key value '1 ' of 'k int' ends with a blank, which belongs to it: it does not equal '1'; write 1 with no blank after it\nnatjoin: input: 2 warnings, and --strict makes them errors"
args="--strict input output" fails "--strict counts the warnings that are not shown" \
  "join(a)\n\na(k int)\n1,2\n1,2\n1,2\n1,2\n1,2\n" \
  "natjoin: input:4: warning: the row has more fields (2) than table 'a' has attributes (1): what follows field 1 is dropped\nnatjoin: input:5: warning: the row has more fields (2) than table 'a' has attributes (1): what follows field 1 is dropped\nnatjoin: input:6: warning: the row has more fields (2) than table 'a' has attributes (1): what follows field 1 is dropped\nnatjoin: input:7: warning: 2 more like these on lines 7 to 8 (rows with more fields than attributes)\nnatjoin: input: 5 warnings, and --strict makes them errors"
args="--strict input output" fails "--strict, and an error: the warnings, then the error, as without it" \
  "join (a,b)\n\na(k int)\n1\n" \
  "natjoin: input:1: warning: the join line begins with 'join ', not 'join(': those five characters are skipped unread\nnatjoin: input:1: no table is named '(a'"
args="--strict input output" silent "--strict, a clean input" \
  "join(a,b)\n\na(k int, s char(3))\n1,'x'\n2,'y'\n\nb(k int)\n2\n" \
  "result(k int, s char(3))\n2,'y'\n"
args="--strict -- input output" silent "--strict --, a clean input" \
  "join(a)\n\na(k int)\n1\n" \
  "result(k int)\n1\n"

# A newcomer's habits: values typed as the schema line is, quoted values
# with commas that hide a missing field, double quotes, empty right sides.
# Each either reads as meant or is warned of; the warnings come in line
# order across tables and kinds.
warns "a blank after each comma, as the schema line is typed, in columns no key reads" \
  "join(part)\n\npart(pno int, pname char(20), note char(20))\n1, 'bolt', 'hex head'\n2,'nut' ,'wing'\n3,x ,y\n" \
  "natjoin: input:4: warning: the value ' bolt' of 'pname char(20)' begins with a blank, which belongs to it, and its apostrophes are dropped, not read as quotes; write 'bolt' with no blank before it\nnatjoin: input:5: warning: the value 'nut ' of 'pname char(20)' ends with a blank, which belongs to it, and its apostrophes are dropped, not read as quotes; write 'nut' with no blank after it\nnatjoin: input:6: warning: the value 'x ' of 'pname char(20)' ends with a blank, which belongs to it; write x with no blank after it" \
  "result(pno int, pname char(20), note char(20))\n1,' bolt',' hex head'\n2,'nut ','wing'\n3,'x ','y'\n"
warns "a quoted comma hides a missing field; a missing field counted by commas" \
  "join(country)\n\ncountry(name char(40), code char(2), pop int)\n'Korea, Republic of','KR'\n'Ireland','IE',5\nIreland,'IE'\n" \
  "natjoin: input:4: warning: the row has fewer fields (2) than table 'country' has attributes (3): the values it lacks are empty (the comma in 'Korea, Republic of' is part of a quoted value, not a separator)\nnatjoin: input:6: warning: the row has fewer fields (2) than table 'country' has attributes (3): the values it lacks are empty" \
  "result(name char(40), code char(2), pop int)\n'Korea, Republic of','KR',\n'Ireland','IE',5\n'Ireland','IE',\n"
warns "double quotes around a value, and around a value with a comma" \
  "join(p)\n\np(id int, name char(40), code char(2))\n1,\"W. H. Barron\",'US'\n2,\"Korea, Republic of\",'KR'\n3, \"x\" ,'y'\n" \
  "natjoin: input:4: warning: the value '\"W. H. Barron\"' of 'name char(40)' keeps its double quotes, which are part of it: values are quoted with apostrophes ('W. H. Barron')\nnatjoin: input:5: warning: the comma in '\"Korea, Republic of\"' separates two fields: double quotes do not make a quoted value, apostrophes do; the row has more fields (4) than table 'p' has attributes (3), and the fields after it shift ('Korea, Republic of' is one value)\nnatjoin: input:6: warning: the value ' \"x\" ' of 'name char(40)' begins and ends with a blank, which belongs to it; write \"x\" with no blank around it\nnatjoin: input:6: warning: the value ' \"x\" ' of 'name char(40)' keeps its double quotes, which are part of it: values are quoted with apostrophes ('x')" \
  "result(id int, name char(40), code char(2))\n1,'\"W. H. Barron\"','US'\n2,'\"Korea',' Republic of\"'\n3,' \"x\" ','y'\n"
warns "the first table's rows are read for their warnings when the right side has no rows" \
  "join(a,b)\n\na(k int, n char(9))\n1,'O'Brien'\n2 ,'x'\n\nb(k int)\n" \
  "natjoin: input:4: warning: the value 'OBrien' of 'n char(9)' lost an apostrophe: it is written 'O'Brien', and the apostrophe after 'O' is followed by 'B', not by a comma or the line's end, so it does not close the value; 'O''Brien' keeps it\nnatjoin: input:5: warning: the key value '2 ' of 'k int' ends with a blank, which belongs to it: it does not equal '2'; write 2 with no blank after it" \
  "result(k int, n char(9))\n"
warns "warnings in line order across tables and kinds, a count where its range begins" \
  "join(a,b)\n\na(k int, v int)\n1, 1\n2, 2\n3, 3\n4, 4\n5,5,5\n\nb(k int, w int)\n1,1\n2,2,x\n" \
  "natjoin: input:4: warning: the value ' 1' of 'v int' begins with a blank, which belongs to it; write 1 with no blank before it\nnatjoin: input:5: warning: the value ' 2' of 'v int' begins with a blank, which belongs to it; write 2 with no blank before it\nnatjoin: input:6: warning: the value ' 3' of 'v int' begins with a blank, which belongs to it; write 3 with no blank before it\nnatjoin: input:7: warning: 1 more like these on line 7 (values that begin or end in a blank)\nnatjoin: input:8: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:12: warning: the row has more fields (3) than table 'b' has attributes (2): what follows field 2 is dropped" \
  "result(k int, v int, w int)\n1,' 1',1\n2,' 2',2\n"
args="--all-warnings input output" warns "--all-warnings: every warning, none counted" \
  "join(a,b)\n\na(k int, v int)\n1, 1\n2, 2\n3, 3\n4, 4\n5,5,5\n\nb(k int, w int)\n1,1\n2,2,x\n" \
  "natjoin: input:4: warning: the value ' 1' of 'v int' begins with a blank, which belongs to it; write 1 with no blank before it\nnatjoin: input:5: warning: the value ' 2' of 'v int' begins with a blank, which belongs to it; write 2 with no blank before it\nnatjoin: input:6: warning: the value ' 3' of 'v int' begins with a blank, which belongs to it; write 3 with no blank before it\nnatjoin: input:7: warning: the value ' 4' of 'v int' begins with a blank, which belongs to it; write 4 with no blank before it\nnatjoin: input:8: warning: the row has more fields (3) than table 'a' has attributes (2): what follows field 2 is dropped\nnatjoin: input:12: warning: the row has more fields (3) than table 'b' has attributes (2): what follows field 2 is dropped" \
  "result(k int, v int, w int)\n1,' 1',1\n2,' 2',2\n"
warns "of a kind found in two passes, the earliest lines shown" \
  "join(a,b)\n\na(k int, n char(9), m int)\n1,'a, b'\n2\n3\n4\n5\n\nb(k int)\n1\n" \
  "natjoin: input:4: warning: the row has fewer fields (2) than table 'a' has attributes (3): the values it lacks are empty (the comma in 'a, b' is part of a quoted value, not a separator)\nnatjoin: input:5: warning: the row has fewer fields (1) than table 'a' has attributes (3): the values it lacks are empty\nnatjoin: input:6: warning: the row has fewer fields (1) than table 'a' has attributes (3): the values it lacks are empty\nnatjoin: input:7: warning: 2 more like these on lines 7 to 8 (rows with fewer fields than attributes)" \
  "result(k int, n char(9), m int)\n1,'a, b',\n"

warns "empty values on both sides of a key match, in the last step: one warning with the rows they gave" \
  "join(film,person)\n\nfilm(title char(20), director char(20))\n'A',''\n'B',''\n'C','Lang'\n\nperson(director char(20), born int)\n'',1900\n'',1901\n'Lang',1890\n" \
  "natjoin: input:1: warning: 'film' and 'person' share 'director char(20)', and 4 rows of the join come of rows that agree on an empty value: an empty value equals an empty value (one that means unknown matches every other unknown)" \
  "result(title char(20), director char(20), born int)\n'A','',1900\n'A','',1901\n'B','',1900\n'B','',1901\n'C','Lang',1890\n"
warns "empty values match in a middle step, one of a key of two cells" \
  "join(a,b,c)\n\na(k int, m int)\n1,\n2,2\n,3\n\nb(k int, m int, n int)\n1,,7\n2,2,8\n4,3,9\n\nc(n int)\n7\n8\n" \
  "natjoin: input:1: warning: 'a' and 'b' share 'k int' and 'm int', and 1 row of the join comes of rows that agree on an empty value: an empty value equals an empty value (one that means unknown matches every other unknown)" \
  "result(k int, m int, n int)\n1,,7\n2,2,8\n"
[ -n "$inputs" ] && exit 0
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
