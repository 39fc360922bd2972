# GUI tests: the real shell and the stand-in engine under a virtual display and a private
# session bus.
file(GLOB_RECURSE GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(gui_tests ${GUI_SOURCES} ${PER_BINARY_SOURCES})
# Xlib: a test finds a start's own dialog and closes it as a window manager would.
pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11)
target_link_libraries(gui_tests PRIVATE test_support GTest::gtest_main PkgConfig::X11)
tovra_test_pch(gui_tests)
# The page's own wait for rest (web/e2e/settle.js), run in the shell's pages by the same script.
target_compile_definitions(gui_tests PRIVATE
  TOVRA_GUI_PAGES="${CMAKE_CURRENT_LIST_DIR}/pages" TOVRA_PAGE_DIST="${TOVRA_PAGE_DIST}"
  TOVRA_SETTLE_SCRIPT="${PROJECT_SOURCE_DIR}/web/e2e/settle.js")
add_dependencies(gui_tests tovra-desktop)
# The binary is run in shards, each under a display of its own, so CTest spreads them over the
# machine and no one entry holds every window test.
set(TOVRA_GUI_SHARDS 4)
math(EXPR last_shard "${TOVRA_GUI_SHARDS} - 1")
foreach(shard RANGE ${last_shard})
  add_test(NAME gui_tests_${shard} COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-display $<TARGET_FILE:gui_tests>)
  set_tests_properties(gui_tests_${shard} PROPERTIES LABELS gui TIMEOUT 900
    ENVIRONMENT "GTEST_TOTAL_SHARDS=${TOVRA_GUI_SHARDS};GTEST_SHARD_INDEX=${shard}")
endforeach()

# The real shell around the stores on a data server of its own (support/with-eds, which gives the
# display's session and the shell home folders no one else uses): a write on its way when it ends.
add_test(NAME gui_stores
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../support/with-eds ${CMAKE_CURRENT_LIST_DIR}/with-display $<TARGET_FILE:gui_tests>
          --gtest_filter=ShellStores.*)
set_tests_properties(gui_stores PROPERTIES LABELS "gui;eds" TIMEOUT 900 ENVIRONMENT TOVRA_GUI_STORES=1)
