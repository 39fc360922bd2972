# The page compiled into the shell: builds the page (web/, with npm) when it can, and turns its
# dist folder and config/app.json into generated C++, linked into every program with the tovra
# library. Included from src/CMakeLists.txt once the library exists.

set(TOVRA_WEB_DIR ${PROJECT_SOURCE_DIR}/web)
set(TOVRA_APP_CONFIG ${PROJECT_SOURCE_DIR}/config/app.json)
set(TOVRA_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/tovra_assets.cpp)

add_executable(tovra_assetgen ${PROJECT_SOURCE_DIR}/tools/assets/assetgen.cpp)
target_link_libraries(tovra_assetgen PRIVATE PkgConfig::BROTLI PkgConfig::SODIUM)
set_target_properties(tovra_assetgen PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

set(page_inputs "")
if(EXISTS ${TOVRA_WEB_DIR}/package.json)
  set(page_dist ${TOVRA_WEB_DIR}/dist)
  find_program(TOVRA_NPM npm)
  if(TOVRA_NPM AND EXISTS ${TOVRA_WEB_DIR}/node_modules)
    file(GLOB_RECURSE page_sources CONFIGURE_DEPENDS
      ${TOVRA_WEB_DIR}/src/* ${TOVRA_WEB_DIR}/public/* ${TOVRA_WEB_DIR}/scripts/*)
    file(GLOB page_top CONFIGURE_DEPENDS ${TOVRA_WEB_DIR}/*.html ${TOVRA_WEB_DIR}/*.json
      ${TOVRA_WEB_DIR}/*.ts ${TOVRA_WEB_DIR}/*.js ${TOVRA_WEB_DIR}/*.mjs)
    add_custom_command(
      OUTPUT ${CMAKE_BINARY_DIR}/page-build.stamp
      COMMAND ${TOVRA_NPM} run --silent build --prefix ${TOVRA_WEB_DIR}
      COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/page-build.stamp
      DEPENDS ${page_sources} ${page_top}
      COMMENT "Building the page (npm run build in web/)"
      VERBATIM)
    set(page_inputs ${CMAKE_BINARY_DIR}/page-build.stamp)
  elseif(EXISTS ${page_dist}/index.html)
    message(STATUS "web/node_modules is missing: the shell takes the page from the existing web/dist")
    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${page_dist}/*)
  else()
    # Keeps the shell building in a fresh checkout; the app then shows the stand-in page.
    message(WARNING "web/ has no packages installed and no dist: the shell gets the stand-in page. "
                    "Run scripts/setup (npm ci --prefix web) for the real one.")
    set(page_dist ${PROJECT_SOURCE_DIR}/tools/assets/fixture)
    file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${page_dist}/*)
  endif()
else()
  # Until the page lands, a small stand-in page shows that the whole road works.
  set(page_dist ${PROJECT_SOURCE_DIR}/tools/assets/fixture)
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS ${page_dist}/*)
endif()
set(TOVRA_PAGE_DIST ${page_dist} CACHE INTERNAL "The page build compiled into the shell")

add_custom_command(
  OUTPUT ${TOVRA_ASSETS_CPP}
  COMMAND tovra_assetgen ${page_dist} ${TOVRA_APP_CONFIG} ${TOVRA_ASSETS_CPP}
  DEPENDS tovra_assetgen ${TOVRA_APP_CONFIG} ${page_inputs}
  COMMENT "Compressing the page into the shell"
  VERBATIM)
# The page as a library of its own, which only the programs' links wait for. As a source of the main
# library it held back every one of that library's compiles until npm had built the page (Ninja
# orders a target's compiles after the commands that make its sources, and a dependent target's
# after its dependencies'). Linked as a file through an imported library, the C++ compiles while
# the page builds, and the two meet at each program's link, which depends on the file.
add_library(tovra_page STATIC ${TOVRA_ASSETS_CPP})
target_include_directories(tovra_page PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(tovra_page PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
add_library(tovra_page_file STATIC IMPORTED)
set_target_properties(tovra_page_file PROPERTIES IMPORTED_LOCATION ${CMAKE_BINARY_DIR}/lib/libtovra_page.a)
target_link_libraries(tovra PUBLIC tovra_page_file)
# Other generators know no rule for the file unless the targets are ordered.
if(NOT CMAKE_GENERATOR MATCHES "Ninja")
  add_dependencies(tovra tovra_page)
endif()
