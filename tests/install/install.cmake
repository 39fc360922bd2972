# Installing and packaging: the installed bundle and its registration with the desktop, the Debian
# package, and an update into an installed bundle. They run the install rules of this build folder.
set(TOVRA_WITH_DISPLAY ${CMAKE_CURRENT_LIST_DIR}/../gui/with-display)
add_test(NAME install_registers_the_app
  COMMAND ${TOVRA_WITH_DISPLAY} ${CMAKE_CURRENT_LIST_DIR}/install-test ${CMAKE_BINARY_DIR})
add_test(NAME package_builds COMMAND ${CMAKE_CURRENT_LIST_DIR}/package-test ${CMAKE_BINARY_DIR})

add_test(NAME setup_stops_on_an_old_node COMMAND ${CMAKE_CURRENT_LIST_DIR}/setup-test)
add_test(NAME command_line_answers_without_the_app
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/command-line-test $<TARGET_FILE:tovra-desktop>)

# The private session bus of the run script and of the tests on a display.
add_test(NAME session_bus_leaves_nothing COMMAND ${CMAKE_CURRENT_LIST_DIR}/session-bus-test)

# scripts/run ended by Ctrl+C, as from a terminal, with this build's program.
add_test(NAME run_script_ends_cleanly
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/run-script-test $<TARGET_FILE:tovra-desktop>)

set_tests_properties(install_registers_the_app package_builds setup_stops_on_an_old_node
  command_line_answers_without_the_app session_bus_leaves_nothing run_script_ends_cleanly
  PROPERTIES LABELS install TIMEOUT 600)

# The update test points the program at its own update host, which takes the test hooks.
if(TOVRA_TEST_HOOKS)
  add_executable(install_tests ${CMAKE_CURRENT_LIST_DIR}/installed_update_test.cpp ${PER_BINARY_SOURCES})
  target_link_libraries(install_tests PRIVATE test_support GTest::gtest_main)
  tovra_test_pch(install_tests)
  target_compile_definitions(install_tests PRIVATE TOVRA_CMAKE="${CMAKE_COMMAND}")
  add_dependencies(install_tests tovra-desktop ${TOVRA_INSTALLED_PROGRAM})
  add_test(NAME installed_update COMMAND ${TOVRA_WITH_DISPLAY} $<TARGET_FILE:install_tests>)
  set_tests_properties(installed_update PROPERTIES LABELS install TIMEOUT 600)
endif()
