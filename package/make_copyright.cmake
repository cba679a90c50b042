# The package's copyright file in Debian's machine-readable form, from LICENSE: its copyright line names the
# holders, and the licence text follows indented, an empty line written as " .".
#   cmake -DIN=LICENSE -DOUT=copyright -P make_copyright.cmake
file(STRINGS ${IN} lines)
set(holders "")
set(text "")
foreach(line IN LISTS lines)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
        set(holders "${CMAKE_MATCH_1}")
    elseif(holders STREQUAL "")
        # The title above the copyright line ("MIT License") is not part of the text.
    elseif(line STREQUAL "")
        string(APPEND text " .\n")
    else()
        string(APPEND text " ${line}\n")
    endif()
endforeach()
if(holders STREQUAL "")
    message(FATAL_ERROR "${IN} has no line \"Copyright (c) YEAR HOLDERS\"")
endif()
string(REGEX REPLACE "^ \\.\n" "" text "${text}") # the empty line after the copyright line
file(WRITE ${OUT}
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: ravelink\n"
     "\n"
     "Files: *\n"
     "Copyright: ${holders}\n"
     "License: Expat\n"
     "${text}")
