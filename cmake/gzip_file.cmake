# cmake -DINPUT=<file> -DOUTPUT=<file>.gz -P gzip_file.cmake
# A file compressed the way Debian's packages ship them (best compression, no name and no time in
# the header, as gzip -9n makes it), with CMake alone.
set(ENV{SOURCE_DATE_EPOCH} 0)  # the time the header records
file(ARCHIVE_CREATE OUTPUT ${OUTPUT} PATHS ${INPUT} FORMAT raw COMPRESSION GZip
     COMPRESSION_LEVEL 9)
