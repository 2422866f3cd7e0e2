# cmake -DPAGE=<page> -DOUTPUT=<page>.gz -P gzip_page.cmake
# A manual page compressed the way packages ship them, with CMake alone (no gzip needed).
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${PAGE} FORMAT raw COMPRESSION GZip
     COMPRESSION_LEVEL 9)
