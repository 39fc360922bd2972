# The shell's English words come from the page's English app-word table, compiled in whole, so
# both show the same texts.
set(TOVRA_APP_WORDS_EN ${PROJECT_SOURCE_DIR}/web/src/words/tables/app.en.json)
if(NOT EXISTS ${TOVRA_APP_WORDS_EN})
  message(FATAL_ERROR "the English app-word table is missing: ${TOVRA_APP_WORDS_EN}")
endif()
# Changing the table re-runs the configuration, which regenerates the compiled-in copy.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVRA_APP_WORDS_EN})
file(READ ${TOVRA_APP_WORDS_EN} _tovra_words_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _tovra_words_bytes "${_tovra_words_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/words/app_words_en.inc
  CONTENT "${_tovra_words_bytes}" @ONLY)
