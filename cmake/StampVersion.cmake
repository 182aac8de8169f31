# Script mode: puts the program's version into the assembled help pages, in place of the
# placeholder @QUORVEL_VERSION@ of their footers.
#   cmake -DVERSION=<x.y.z> -DDIR=<assembled web asset folder> -P <this>
file(GLOB pages ${DIR}/help_*.html)
foreach(f ${pages})
  file(READ ${f} text)
  string(FIND "${text}" "@QUORVEL_VERSION@" at)
  if(at EQUAL -1)
    continue()  # already stamped (the assembled copy was up to date)
  endif()
  string(REPLACE "@QUORVEL_VERSION@" "${VERSION}" text "${text}")
  file(WRITE ${f} "${text}")
endforeach()
