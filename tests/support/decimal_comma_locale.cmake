# A locale whose decimal separator is a comma (de_DE.UTF-8), for tests that
# check what the program writes does not follow the user's locale. CTest
# makes it once a run, in the build tree, with the fixture
# `decimal_comma_locale` (the test decimal_comma_locale_made runs
# tests/support/make_decimal_comma_locale.sh); the system's own locales are
# not touched, and nothing needs to be installed but Debian's `locales`.
#
#   include(${PROJECT_SOURCE_DIR}/tests/support/decimal_comma_locale.cmake)
#   ics307_decimal_comma_locale(TEST...)
#
# gives each TEST the fixture and, in its environment, LOCPATH (where the
# locale is) and ICS307_DECIMAL_COMMA_LOCALE (its name, for setlocale or
# LC_ALL=). A test whose locale cannot be made does not run, and the run
# fails with the fixture's reason.
include_guard(GLOBAL)

# Cache variables: the file is read once, and the function is called from
# other folders' scopes.
set(ICS307_DECIMAL_COMMA_LOCPATH ${PROJECT_BINARY_DIR}/locale CACHE INTERNAL "")
set(ICS307_DECIMAL_COMMA_LOCALE de_DE.UTF-8 CACHE INTERNAL "")
add_test(NAME decimal_comma_locale_made
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/make_decimal_comma_locale.sh ${ICS307_DECIMAL_COMMA_LOCPATH})
set_tests_properties(decimal_comma_locale_made PROPERTIES FIXTURES_SETUP decimal_comma_locale TIMEOUT 120)

function(ics307_decimal_comma_locale)
  foreach(test ${ARGN})
    set_property(TEST ${test} APPEND PROPERTY FIXTURES_REQUIRED decimal_comma_locale)
    set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT
                 "LOCPATH=${ICS307_DECIMAL_COMMA_LOCPATH}" "ICS307_DECIMAL_COMMA_LOCALE=${ICS307_DECIMAL_COMMA_LOCALE}")
  endforeach()
endfunction()
