# What a release carries besides the programs: the release notes (NEWS.md) checked against the
# version, the date of the build, and the Debian changelog made from the notes.
#
# The date of the build is SOURCE_DATE_EPOCH (reproducible-builds.org) where the environment
# sets it, else the time the newest release's changelog entry is signed at (below: midnight,
# UTC, of its date in NEWS.md, a minute later for each release before it that day): one rule
# for a clone and for a tree without git's history (a release's archive), so that every build
# of one tree gives the same manual pages and packages.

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
  if(DEFINED ENV{SOURCE_DATE_EPOCH})
    set(saved "$ENV{SOURCE_DATE_EPOCH}")
  endif()
  set(ENV{SOURCE_DATE_EPOCH} ${seconds})  # string(TIMESTAMP) takes the time from it
  string(TIMESTAMP text "${format}" UTC)
  if(DEFINED saved)  # left as it was: set, or not at all
    set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  else()
    unset(ENV{SOURCE_DATE_EPOCH})
  endif()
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

# Debian's changelog of a native package: one entry a release, signed at midnight of its date,
# and a minute later for each release before it on the same day, so that every entry is newer
# than the one below it (as Debian's tools ask).
set(debian_changelog "")
list(LENGTH releases release_count)
math(EXPR last_release "${release_count} - 1")
foreach(index RANGE ${last_release})
  list(GET releases ${index} release)
  set(same_day 0)
  foreach(older IN LISTS releases)
    list(FIND releases ${older} older_index)
    if(older_index GREATER index AND release_date_${older} STREQUAL release_date_${release})
      math(EXPR same_day "${same_day} + 1")
    endif()
  endforeach()
  days_since_epoch(days ${release_date_${release}})
  math(EXPR seconds "${days} * 86400 + ${same_day} * 60")
  if(index EQUAL 0)
    set(newest_signed ${seconds})
  endif()
  format_epoch(signed ${seconds} "%a, %d %b %Y %H:%M:%S +0000")
  list(JOIN release_items_${release} "\n" items)
  string(APPEND debian_changelog "${PACKAGE_NAME} (${release}) unstable; urgency=medium\n\n"
                                 "${items}\n\n -- ${PACKAGE_MAINTAINER}  ${signed}\n\n")
endforeach()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  set(SOURCE_DATE_EPOCH ${newest_signed})
endif()
format_epoch(BUILD_DATE ${SOURCE_DATE_EPOCH} "%Y-%m-%d")

string(STRIP "${debian_changelog}" debian_changelog)
file(WRITE ${PROJECT_BINARY_DIR}/release/changelog.new "${debian_changelog}\n")
configure_file(${PROJECT_BINARY_DIR}/release/changelog.new ${PROJECT_BINARY_DIR}/release/changelog
               COPYONLY)  # rewritten only when it changes
