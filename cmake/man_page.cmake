# cmake -DPAGE=<page> -DOUTPUT=<page> -DNAME=<program> -DPROGRAMS=<a,b,...> -DVERSION=<version>
#       -DDATE=<YYYY-MM-DD> -DCONTACT=<address> -P man_page.cmake
# A manual page as installed, from its source with the build's facts filled in: @VERSION@,
# @DATE@, @CONTACT@ (where problems are reported) and @SEE_ALSO@ (the other programs); then
# compressed beside it as <page>.gz.
string(REPLACE "-" "\\-" CONTACT "${CONTACT}")  # a minus sign, not a hyphen, when copied
string(REPLACE "," ";" others "${PROGRAMS}")
list(REMOVE_ITEM others ${NAME})
list(TRANSFORM others PREPEND ".BR ")
list(TRANSFORM others APPEND " (1)")
list(JOIN others ",\n" SEE_ALSO)
configure_file(${PAGE} ${OUTPUT} @ONLY)
set(INPUT ${OUTPUT})
set(OUTPUT ${OUTPUT}.gz)
include(${CMAKE_CURRENT_LIST_DIR}/gzip_file.cmake)
