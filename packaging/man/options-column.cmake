# Lays the OPTIONS of a help2man page out as two columns, each option on
# its line with its meaning beside it, and never runs an option into its
# meaning: every tag ends with two unbreakable spaces, so a tag too wide for
# the column puts its meaning on the next line instead.
#   cmake -DPAGE=IN -DOUT=OUT -DINDENT=N -P options-column.cmake
file(READ "${PAGE}" text)
string(FIND "${text}" "\n.SH OPTIONS\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${PAGE}: no OPTIONS section; does --help have an \"Options:\" line?")
endif()
string(SUBSTRING "${text}" 0 ${start} before)
string(SUBSTRING "${text}" ${start} -1 rest)
# The next section after OPTIONS' own heading.
string(SUBSTRING "${rest}" 1 -1 afterHeading)
string(FIND "${afterHeading}" "\n.SH " end)
if(end EQUAL -1)
  set(options "${rest}")
  set(after "")
else()
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${rest}" 0 ${end} options)
  string(SUBSTRING "${rest}" ${end} -1 after)
endif()
string(REGEX REPLACE "\n\\.TP\n([^\n]*)\n" "\n.TP ${INDENT}n\n\\1\\\\ \\\\ \n" options "${options}")
file(WRITE "${OUT}" "${before}${options}${after}")
