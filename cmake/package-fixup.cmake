# Run by cpack after it made the Debian package (CPACK_POST_BUILD_SCRIPTS), as Debian's own
# packaging finishes one: every folder 0755, every file 0644 or, when executable, 0755, whatever the
# builder's umask left; and the Installed-Size that dpkg-gencontrol would write (cpack's counts a
# link's target as well, so the program's link doubled it). The package is then put together again
# by dpkg-deb, whose archive is the same for the same tree and SOURCE_DATE_EPOCH.

find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "[.]deb$")
    continue()
  endif()
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${DPKG_DEB}" --raw-extract "${package}" "${tree}" RESULT_VARIABLE failed ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not take apart ${package}: ${why}")
  endif()

  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${tree}/*")
  set(bytes 0)
  foreach(entry IN LISTS entries)
    file(RELATIVE_PATH name "${tree}" "${entry}")
    set(metadata FALSE)
    if(name STREQUAL "DEBIAN" OR name MATCHES "^DEBIAN/")
      set(metadata TRUE)
    endif()
    if(IS_SYMLINK "${entry}")
      # A link takes the length of what it names, as lstat tells.
      file(READ_SYMLINK "${entry}" target)
      string(LENGTH "${target}" length)
      if(NOT metadata)
        math(EXPR bytes "${bytes} + ${length}")
      endif()
    elseif(IS_DIRECTORY "${entry}")
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
        WORLD_READ WORLD_EXECUTE)
      if(NOT metadata)
        math(EXPR bytes "${bytes} + 1024")
      endif()
    else()
      file(SIZE "${entry}" size)
      if(NOT metadata)
        math(EXPR bytes "${bytes} + ${size}")
      endif()
      # Executable stays executable (the programs, the maintainer scripts); the rest is plain.
      execute_process(COMMAND test -x "${entry}" RESULT_VARIABLE plain)
      if(plain)
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      else()
        file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
          WORLD_READ WORLD_EXECUTE)
      endif()
    endif()
  endforeach()
  file(CHMOD "${tree}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
  math(EXPR kib "(${bytes} + 1023) / 1024")

  file(READ "${tree}/DEBIAN/control" control)
  string(REGEX REPLACE "\nInstalled-Size: [0-9]+\n" "\nInstalled-Size: ${kib}\n" control "${control}")
  file(WRITE "${tree}/DEBIAN/control" "${control}")

  execute_process(COMMAND "${DPKG_DEB}" --root-owner-group -Zxz --build "${tree}" "${package}"
    RESULT_VARIABLE failed OUTPUT_QUIET ERROR_VARIABLE why)
  if(failed)
    message(FATAL_ERROR "dpkg-deb could not put ${package} together again: ${why}")
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
