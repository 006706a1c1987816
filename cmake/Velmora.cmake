# Helpers that declare the project's targets: a component library, its test
# executable, a fuzz target and a benchmark. Sources are found by folder, so adding a
# file to a component needs no CMake edit (re-run happens on the next build).

set(VELMORA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(VELMORA_PCH ${CMAKE_CURRENT_LIST_DIR}/pch/common.hpp)
set(VELMORA_TEST_PCH ${CMAKE_CURRENT_LIST_DIR}/pch/test.hpp)
# The application's test programs: the test header, the Qt one and their own outside
# headers (the three are one precompiled header).
set(VELMORA_QT_TEST_PCH ${VELMORA_TEST_PCH} ${CMAKE_CURRENT_LIST_DIR}/../Platform/ui/pch/qt.hpp
    ${CMAKE_CURRENT_LIST_DIR}/pch/qt_test.hpp)

# Sanitizers apply to everything in the tree, third-party code excluded.
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
# The ThreadSanitizer tree compiles at -O0 (Debug), where every local variable lives in
# memory and each of its loads and stores goes through the race detector's checks. The
# targets named here, whose code the long ThreadSanitizer tests spend most of their
# processor time in (the UDP transport's transfers over the test wire), compile at -O1
# instead: the checks that remain are those on shared memory, the same races are found,
# and those tests take about half the processor time. Each costs longer compiles, so
# only the hot ones are named.
set(VELMORA_TSAN_OPTIMISED dransel_net_io test_net_io_udpt CACHE STRING
    "Targets the ThreadSanitizer tree (VELMORA_TSAN) compiles at -O1")
# Sanitizer programs link position-dependent. As PIE, an ASan test program carries
# about two million dynamic relocations (mostly the instrumented globals' descriptors,
# a 60 MB table), which every test process applied at start, writing through some
# 70 MB of data pages, and every link wrote out: a third of each test's start-up went
# there. Nothing here relies on address randomisation.
if(VELMORA_SANITIZE OR VELMORA_TSAN)
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

set(VELMORA_WARNINGS -Wall -Wextra -Wno-unused-parameter)

# The precompiled headers are built once each, by small object libraries, and every
# other target reuses one (velmora_assign_pch, at the end of the configuration). GCC
# takes a precompiled header only when the macros the header's code tests match:
# Poco::Foundation defines _FILE_OFFSET_BITS, _XOPEN_SOURCE and others for everything
# that links it, which the standard headers test, so each header comes in two builds,
# with Poco's definitions (for targets that link Poco) and without. Other per-target
# definitions (VELMORA_SOURCE_DIR, program paths) do not matter: the header never
# names them.
function(velmora_pch_target name header options)
  set(source ${CMAKE_BINARY_DIR}/velmora_pch/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// Empty: the target exists to build the precompiled header.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS} ${options})
  target_precompile_headers(${name} PRIVATE ${header})
  target_link_libraries(${name} PRIVATE ${ARGN})
endfunction()

# Marks a target as a user of the library (or, with TEST, the test; with QT_TEST, the
# application's test) precompiled header.
function(velmora_use_pch target)
  cmake_parse_arguments(ARG "TEST;QT_TEST" "" "" ${ARGN})
  if(ARG_QT_TEST)
    set_property(GLOBAL APPEND PROPERTY VELMORA_QT_TEST_PCH_USERS ${target})
  elseif(ARG_TEST)
    set_property(GLOBAL APPEND PROPERTY VELMORA_TEST_PCH_USERS ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY VELMORA_PCH_USERS ${target})
  endif()
endfunction()

# True in <out> when <target> links Poco::Foundation, directly or through our targets.
function(velmora_links_poco target out)
  set(seen)
  set(todo ${target})
  set(found FALSE)
  while(todo)
    list(POP_FRONT todo t)
    if(t STREQUAL "Poco::Foundation")
      set(found TRUE)
      break()
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    if(imported)
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${t} ${property})
      if(links)
        foreach(link ${links})
          string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
          list(APPEND todo ${link})
        endforeach()
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Points every user at the one precompiled header of its kind. Called once at the end
# of the top-level CMakeLists.txt, when every target and link exists. The application's
# test header is built the way Qt makes its users compile: position-independent, with
# Qt Widgets' definitions (clang refuses a header built at another PIC level). Its
# builds are named test_brivano_*, the names allowed to link Qt. Qt Test's include
# folder comes without its definitions: they name each user's own folders, and the
# header's code tests none of them.
function(velmora_assign_pch)
  foreach(kind "" TEST QT_TEST)
    set(qt OFF)
    if(kind STREQUAL "QT_TEST")
      get_property(users GLOBAL PROPERTY VELMORA_QT_TEST_PCH_USERS)
      set(header "${VELMORA_QT_TEST_PCH}")
      set(name test_brivano_pch)
      set(extra Qt6::Widgets GTest::gmock GTest::gtest)
      set(qt ON)
    elseif(kind STREQUAL "TEST")
      get_property(users GLOBAL PROPERTY VELMORA_TEST_PCH_USERS)
      set(header ${VELMORA_TEST_PCH})
      set(name velmora_test_pch)
      set(extra GTest::gmock GTest::gtest)
    else()
      get_property(users GLOBAL PROPERTY VELMORA_PCH_USERS)
      set(header ${VELMORA_PCH})
      set(name velmora_pch)
      set(extra)
    endif()
    foreach(target ${users})
      # A header is reused only by code compiled at its own optimisation level (clang
      # refuses a header built with another __OPTIMIZE__).
      set(pch ${name})
      set(options "")
      if(VELMORA_TSAN AND target IN_LIST VELMORA_TSAN_OPTIMISED)
        target_compile_options(${target} PRIVATE -O1)
        set(pch ${pch}_o1)
        set(options -O1)
      endif()
      velmora_links_poco(${target} poco)
      set(links ${extra})
      if(poco)
        set(pch ${pch}_poco)
        list(APPEND links Poco::Foundation)
      endif()
      if(NOT TARGET ${pch})
        velmora_pch_target(${pch} "${header}" "${options}" ${links})
        if(qt)
          set_target_properties(${pch} PROPERTIES POSITION_INDEPENDENT_CODE ON)
          target_include_directories(${pch} SYSTEM PRIVATE
                                     $<TARGET_PROPERTY:Qt6::Test,INTERFACE_INCLUDE_DIRECTORIES>)
        endif()
      endif()
      target_precompile_headers(${target} REUSE_FROM ${pch})
    endforeach()
  endforeach()
endfunction()

# Warnings and the precompiled header for one of our targets.
function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  velmora_use_pch(${target})
endfunction()

# velmora_add_component(NAME utility [PARTS folder...] [DEPS lib...])
# Engine component: headers under Dransel/include/libvelmora/<NAME>, sources in
# Dransel/src/<NAME>/*.cpp. Builds static library dransel_<NAME>. One folder is one
# component; a nested folder is allowed only as one of the component's own PARTS
# (Dransel/src/<NAME>/<part>, Dransel/include/libvelmora/<NAME>/<part>), compiled into
# the same library (scripts/check_component_folders.py holds every folder to that).
function(velmora_add_component)
  cmake_parse_arguments(ARG "" "NAME" "PARTS;DEPS" ${ARGN})
  string(REPLACE "/" "_" id ${ARG_NAME})
  set(folders ${ARG_NAME})
  foreach(part ${ARG_PARTS})
    list(APPEND folders ${ARG_NAME}/${part})
    set_property(GLOBAL APPEND PROPERTY VELMORA_COMPONENT_PARTS "${ARG_NAME}/${part}")
  endforeach()
  set(sources)
  set(headers)
  foreach(folder ${folders})
    file(GLOB folder_sources CONFIGURE_DEPENDS ${VELMORA_ROOT}/Dransel/src/${folder}/*.cpp)
    file(GLOB folder_headers CONFIGURE_DEPENDS ${VELMORA_ROOT}/Dransel/include/libvelmora/${folder}/*.hpp)
    list(APPEND sources ${folder_sources})
    list(APPEND headers ${folder_headers})
  endforeach()
  if(NOT sources)
    # Header-only for now: an interface library keeps the link lists the same.
    add_library(dransel_${id} INTERFACE)
    target_include_directories(dransel_${id} INTERFACE ${VELMORA_ROOT}/Dransel/include)
    target_link_libraries(dransel_${id} INTERFACE ${ARG_DEPS})
  else()
    add_library(dransel_${id} STATIC ${sources} ${headers})
    # Privately a component sees its own folder only; everything else comes through
    # the public headers of the components it links.
    target_include_directories(dransel_${id} PUBLIC ${VELMORA_ROOT}/Dransel/include
                                              PRIVATE ${VELMORA_ROOT}/Dransel/src/${ARG_NAME})
    target_link_libraries(dransel_${id} PUBLIC ${ARG_DEPS})
    velmora_target_defaults(dransel_${id})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_COMPONENTS ${ARG_NAME})
endfunction()

# velmora_add_test(NAME test_x DIR tests/... LIBS lib... [CASE_PROCESSES]
#                  [SHARED_SUITES Suite...] [CASE_SUITES Suite...])
# One GoogleTest executable from every .cpp in DIR (non-recursive). CTest runs each of
# its suites as one test, test_x.<Suite> (cmake/velmora_suites.cmake); with
# CASE_PROCESSES, or when it links the application fixture (which launches the engine
# once per process), each case as one, test_x.<Suite>.<Case>. SHARED_SUITES names the
# suites of such a program whose cases may share one process all the same (none
# launches the engine, none leaves in the home what another case reads): each runs as
# one test, test_x.<Suite>. CASE_SUITES names suites of a per-suite program whose cases
# each run as a test of their own all the same: cases of minutes of processor time under
# the sanitizers, which together would outgrow a suite's time-out on a loaded machine
# and which two cores can run side by side. The label is test_x.
function(velmora_add_test)
  cmake_parse_arguments(ARG "CASE_PROCESSES" "NAME;DIR" "LIBS;SHARED_SUITES;CASE_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${VELMORA_ROOT}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} test_support GTest::gmock_main GTest::gmock GTest::gtest)
  target_compile_options(${ARG_NAME} PRIVATE ${VELMORA_WARNINGS})
  # The application's tests (on its fixture) compile against Qt and the engine: they take
  # the header made for them.
  if("test_brivano_app" IN_LIST ARG_LIBS)
    velmora_use_pch(${ARG_NAME} QT_TEST)
  else()
    velmora_use_pch(${ARG_NAME} TEST)
  endif()
  target_compile_definitions(${ARG_NAME} PRIVATE VELMORA_SOURCE_DIR="${VELMORA_ROOT}")
  set(case_processes OFF)
  if(ARG_CASE_PROCESSES OR "test_brivano_app" IN_LIST ARG_LIBS)
    set(case_processes ON)
  endif()
  string(REPLACE ";" "," shared_suites "${ARG_SHARED_SUITES}")
  string(REPLACE ";" "," case_suites "${ARG_CASE_SUITES}")
  set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_tests.cmake")
  # The registration is written after each link: a change of its script relinks.
  set_property(TARGET ${ARG_NAME} APPEND PROPERTY LINK_DEPENDS "${VELMORA_ROOT}/cmake/velmora_suites.cmake")
  add_custom_command(TARGET ${ARG_NAME} POST_BUILD
    BYPRODUCTS "${ctest_file}"
    COMMAND "${CMAKE_COMMAND}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${ARG_NAME}>"
            -D "TEST_PREFIX=${ARG_NAME}" -D "TEST_LABEL=${ARG_NAME}"
            -D "TEST_WORKING_DIR=${CMAKE_CURRENT_BINARY_DIR}"
            -D "RESULTS_DIR=${CMAKE_BINARY_DIR}/test-results"
            -D "SOURCE_DIR=${VELMORA_ROOT}" -D "CTEST_FILE=${ctest_file}"
            -D "CASE_PROCESSES=${case_processes}" -D "SHARED_SUITES=${shared_suites}"
            -D "CASE_SUITES=${case_suites}"
            -P "${VELMORA_ROOT}/cmake/velmora_suites.cmake"
    VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${ARG_NAME}_include.cmake")
  file(WRITE "${include_file}"
       "if(EXISTS \"${ctest_file}\")\n"
       "  include(\"${ctest_file}\")\n"
       "else()\n"
       "  add_test(${ARG_NAME}_NOT_BUILT ${ARG_NAME}_NOT_BUILT)\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# Writes the project's target graph to <file> for scripts/check_includes.py: one line
# per fact, tab-separated ("root", "component", "part", "target", "source", "include",
# "link").
# Called once at the end of the top-level CMakeLists.txt, when every target exists.
function(velmora_write_target_graph file)
  set(lines "root\t${VELMORA_ROOT}\n")
  get_property(components GLOBAL PROPERTY VELMORA_COMPONENTS)
  foreach(component ${components})
    string(REPLACE "/" "_" id ${component})
    string(APPEND lines "component\t${component}\tdransel_${id}\n")
  endforeach()
  get_property(parts GLOBAL PROPERTY VELMORA_COMPONENT_PARTS)
  foreach(part ${parts})
    string(APPEND lines "part\t${part}\n")
  endforeach()
  set(dirs ${CMAKE_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "UTILITY")
        continue()
      endif()
      get_target_property(source_dir ${target} SOURCE_DIR)
      string(APPEND lines "target\t${target}\t${type}\n")
      foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES
                       LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(values ${target} ${property})
        if(NOT values)
          continue()
        endif()
        foreach(value ${values})
          if(property STREQUAL "SOURCES")
            if(value MATCHES "^\\$<")
              continue()
            endif()
            cmake_path(ABSOLUTE_PATH value BASE_DIRECTORY ${source_dir})
            string(APPEND lines "source\t${target}\t${value}\n")
          elseif(property MATCHES "INCLUDE")
            string(APPEND lines "include\t${target}\t${value}\n")
          else()
            string(APPEND lines "link\t${target}\t${value}\n")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endwhile()
  file(WRITE ${file}.tmp "${lines}")
  file(COPY_FILE ${file}.tmp ${file} ONLY_IF_DIFFERENT)
endfunction()
