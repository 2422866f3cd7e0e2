# What a release carries besides the programs: the release notes (NEWS.md) checked against the
# version, the date of the build, and the Debian changelog made from the notes.
#
# The date of the build is SOURCE_DATE_EPOCH (reproducible-builds.org) where the environment
# sets it, else midnight (UTC) of the newest release's date in NEWS.md: one rule for a clone
# and for a tree without git's history (a release's archive), so that every build of one tree
# gives the same manual pages and packages.

set(PACKAGE_NAME batch-programs)
set(PACKAGE_MAINTAINER "Batch programs developers <batch-programs@example.org>"
    CACHE STRING "Who the packages name as their maintainer and where problems are reported")

# days_since_epoch(<out> <YYYY-MM-DD>): the days from 1970-01-01 to that date (proleptic
# Gregorian calendar, years from 1 on).
function(days_since_epoch out date)
  string(REGEX MATCH "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$" _ "${date}")
  math(EXPR y "${CMAKE_MATCH_1}")
  math(EXPR m "${CMAKE_MATCH_2}")
  math(EXPR d "${CMAKE_MATCH_3}")
  if(m LESS_EQUAL 2)  # the year taken to start in March, so that February's day is the last
    math(EXPR y "${y} - 1")
    math(EXPR m "${m} + 9")
  else()
    math(EXPR m "${m} - 3")
  endif()
  math(EXPR era "${y} / 400")
  math(EXPR year_of_era "${y} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${m} + 2) / 5 + ${d} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  set(${out} ${days} PARENT_SCOPE)
endfunction()

# format_epoch(<out> <seconds since 1970> <format>): the time in UTC, as string(TIMESTAMP)
# formats it.
function(format_epoch out seconds format)
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} ${seconds})  # string(TIMESTAMP) takes the time from it
  string(TIMESTAMP text "${format}" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The release notes: sections "## <version> (<YYYY-MM-DD>)", each with items "- ..." continued
# by lines indented two spaces.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/NEWS.md)
file(STRINGS ${PROJECT_SOURCE_DIR}/NEWS.md news_lines)
set(releases)
foreach(line IN LISTS news_lines)
  string(REPLACE ";" "\\;" line "${line}")  # a list element of its own
  if(line MATCHES "^## ([0-9]+\\.[0-9]+\\.[0-9]+) \\(([0-9-]+)\\)$")
    set(release ${CMAKE_MATCH_1})
    list(APPEND releases ${release})
    set(release_date_${release} ${CMAKE_MATCH_2})
    set(release_items_${release})
  elseif(release AND line MATCHES "^- (.*)$")
    list(APPEND release_items_${release} "  * ${CMAKE_MATCH_1}")
  elseif(release AND line MATCHES "^  (.*)$")
    list(APPEND release_items_${release} "    ${CMAKE_MATCH_1}")
  endif()
endforeach()
list(GET releases 0 newest_release)
if(NOT newest_release STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "NEWS.md's newest section is for ${newest_release}, the version is "
                      "${PROJECT_VERSION}: write the release's notes first.")
endif()

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  days_since_epoch(days ${release_date_${newest_release}})
  math(EXPR SOURCE_DATE_EPOCH "${days} * 86400")
endif()
format_epoch(BUILD_DATE ${SOURCE_DATE_EPOCH} "%Y-%m-%d")

# Debian's changelog of a native package: one entry a release, signed at midnight of its date.
set(debian_changelog "")
foreach(release IN LISTS releases)
  days_since_epoch(days ${release_date_${release}})
  math(EXPR seconds "${days} * 86400")
  format_epoch(signed ${seconds} "%a, %d %b %Y %H:%M:%S +0000")
  list(JOIN release_items_${release} "\n" items)
  string(APPEND debian_changelog "${PACKAGE_NAME} (${release}) unstable; urgency=medium\n\n"
                                 "${items}\n\n -- ${PACKAGE_MAINTAINER}  ${signed}\n\n")
endforeach()
string(STRIP "${debian_changelog}" debian_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/release/changelog.new "${debian_changelog}\n")
configure_file(${PROJECT_BINARY_DIR}/release/changelog.new ${PROJECT_BINARY_DIR}/release/changelog
               COPYONLY)  # rewritten only when it changes
