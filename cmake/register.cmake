# Runs when installing: the program's link, the registered desktop entry with the program's full
# path, and, for an install straight into a prefix (not a package's staging folder), the desktop's
# caches and the person's default for the "tovra" scheme.

set(root "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
set(program "${CMAKE_INSTALL_PREFIX}/bin/tovra-desktop")

file(MAKE_DIRECTORY "${root}/bin")
file(CREATE_LINK "../${TOVRA_BUNDLE_DIR}/bin/tovra-desktop" "${root}/bin/tovra-desktop" SYMBOLIC)
message(STATUS "Installing: ${root}/bin/tovra-desktop")

# An Exec argument: quoted when it holds a reserved character, with '"', '`', '$' and '\' escaped
# inside the quotes; then '\' doubled once more for the entry file and '%' doubled for field codes.
set(exec "${program}")
if(exec MATCHES "[ \t\n\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" exec "${exec}")
  string(REPLACE "\"" "\\\"" exec "${exec}")
  string(REPLACE "`" "\\`" exec "${exec}")
  string(REPLACE "$" "\\$" exec "${exec}")
  set(exec "\"${exec}\"")
endif()
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")

file(READ "${TOVRA_DESKTOP_ENTRY}" entry)
string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${exec} %u" entry "${entry}")
set(entry_file "${root}/share/applications/${TOVRA_APP_ID}.desktop")
file(WRITE "${entry_file}" "${entry}")
# As install(FILES) would have it, whatever the umask.
file(CHMOD "${entry_file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
message(STATUS "Installing: ${entry_file}")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND ${update_desktop_database} -q "${root}/share/applications")
  endif()
  # The person's own default for the scheme, only for an install under their home folder.
  file(REAL_PATH "${root}" real_root)
  file(REAL_PATH "$ENV{HOME}" real_home)
  find_program(xdg_mime xdg-mime)
  string(FIND "${real_root}/" "${real_home}/" at_home)
  if(xdg_mime AND NOT "$ENV{HOME}" STREQUAL "" AND at_home EQUAL 0)
    execute_process(COMMAND ${xdg_mime} default ${TOVRA_APP_ID}.desktop x-scheme-handler/tovra)
  endif()
endif()
