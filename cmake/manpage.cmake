# cmake -DPAGE=... -DOUT=... -DVERSION=... -P manpage.cmake: writes the
# manual page PAGE to OUT with VERSION, project()'s, in its header: the .TH
# line's source field "natjoin" becomes "natjoin VERSION". The page in the
# source tree carries no version, so that it is set in one place only.
file(READ ${PAGE} page)
string(REGEX REPLACE "\n\\.TH NATJOIN 1 ([^ \n]+) natjoin " "\n.TH NATJOIN 1 \\1 \"natjoin ${VERSION}\" "
       versioned "${page}")
if(versioned STREQUAL page)
  message(FATAL_ERROR "${PAGE}: no '.TH NATJOIN 1 DATE natjoin ...' line to put the version in")
endif()
file(WRITE ${OUT} "${versioned}")
