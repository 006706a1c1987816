# Helpers that declare the project's targets: a component library, its test
# executable, a fuzz target and a benchmark. Sources are found by folder, so adding a
# file to a component needs no CMake edit (re-run happens on the next build).

set(VELMORA_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
set(VELMORA_PCH ${CMAKE_CURRENT_LIST_DIR}/pch/common.hpp)
set(VELMORA_TEST_PCH ${CMAKE_CURRENT_LIST_DIR}/pch/test.hpp)

# Sanitizers apply to everything in the tree, third-party code excluded.
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined)
endif()
if(VELMORA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Warnings and the precompiled header for one of our targets.
function(velmora_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_precompile_headers(${target} PRIVATE ${VELMORA_PCH})
endfunction()

# velmora_add_component(NAME utility [DEPS lib...])
# Engine component: headers under Dransel/include/libvelmora/<NAME>, sources in
# Dransel/src/<NAME>/*.cpp. Builds static library dransel_<NAME with / as _>.
function(velmora_add_component)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  string(REPLACE "/" "_" id ${ARG_NAME})
  file(GLOB sources CONFIGURE_DEPENDS ${VELMORA_ROOT}/Dransel/src/${ARG_NAME}/*.cpp)
  file(GLOB headers CONFIGURE_DEPENDS ${VELMORA_ROOT}/Dransel/include/libvelmora/${ARG_NAME}/*.hpp)
  if(NOT sources)
    # Header-only for now: an interface library keeps the link lists the same.
    add_library(dransel_${id} INTERFACE)
    target_include_directories(dransel_${id} INTERFACE ${VELMORA_ROOT}/Dransel/include)
    target_link_libraries(dransel_${id} INTERFACE ${ARG_DEPS})
  else()
    add_library(dransel_${id} STATIC ${sources} ${headers})
    target_include_directories(dransel_${id} PUBLIC ${VELMORA_ROOT}/Dransel/include
                                              PRIVATE ${VELMORA_ROOT}/Dransel/src)
    target_link_libraries(dransel_${id} PUBLIC ${ARG_DEPS})
    velmora_target_defaults(dransel_${id})
  endif()
  set_property(GLOBAL APPEND PROPERTY VELMORA_COMPONENTS ${ARG_NAME})
endfunction()

# velmora_add_test(NAME test_x DIR tests/... LIBS lib...)
# One GoogleTest executable from every .cpp in DIR (non-recursive).
function(velmora_add_test)
  cmake_parse_arguments(ARG "" "NAME;DIR" "LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${VELMORA_ROOT}/${ARG_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${ARG_NAME} ${sources})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} test_support GTest::gmock_main GTest::gmock GTest::gtest)
  target_compile_options(${ARG_NAME} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  target_precompile_headers(${ARG_NAME} PRIVATE ${VELMORA_TEST_PCH})
  target_compile_definitions(${ARG_NAME} PRIVATE VELMORA_SOURCE_DIR="${VELMORA_ROOT}")
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 300 ENVIRONMENT "VELMORA_SOURCE_DIR=${VELMORA_ROOT}"
                                  LABELS ${ARG_NAME}
                       TEST_PREFIX "${ARG_NAME}.")
endfunction()
