# The shell's English words come from the page's English app-word table, compiled in whole, so
# both show the same texts. Until the page's table is in the tree, a copy of the shell's own
# eleven entries stands in.
set(TOVRA_APP_WORDS_EN ${PROJECT_SOURCE_DIR}/web/src/words/tables/app.en.json)
# Globbing the exact name re-runs the configuration when the page's table appears.
file(GLOB _tovra_page_words CONFIGURE_DEPENDS ${TOVRA_APP_WORDS_EN})
if(NOT EXISTS ${TOVRA_APP_WORDS_EN})
  set(TOVRA_APP_WORDS_EN ${CMAKE_CURRENT_LIST_DIR}/app.en.fallback.json)
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TOVRA_APP_WORDS_EN})
file(READ ${TOVRA_APP_WORDS_EN} _tovra_words_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _tovra_words_bytes "${_tovra_words_hex}")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/words/app_words_en.inc
  CONTENT "${_tovra_words_bytes}" @ONLY)
