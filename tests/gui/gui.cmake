# GUI tests: the real shell and the stand-in engine under a virtual display and a private
# session bus. One CTest entry runs the whole binary under one display, so plain ctest works.
file(GLOB_RECURSE GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
add_executable(gui_tests ${GUI_SOURCES} ${PER_BINARY_SOURCES})
target_link_libraries(gui_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(gui_tests PRIVATE
  TOVRA_GUI_PAGES="${CMAKE_CURRENT_LIST_DIR}/pages" TOVRA_PAGE_DIST="${TOVRA_PAGE_DIST}")
add_dependencies(gui_tests tovra-desktop)
add_test(NAME gui_tests COMMAND ${CMAKE_CURRENT_LIST_DIR}/with-display $<TARGET_FILE:gui_tests>)
set_tests_properties(gui_tests PROPERTIES LABELS gui TIMEOUT 900)
