# Build helpers shared by every component.
#
#   nol_com_module(<name> SOURCES ... [LIBS ...])
#       An in-process COM module: a shared library that exports DllGetClassObject,
#       DllCanUnloadNow, DllRegisterServer and DllUnregisterServer. After each build it is
#       registered into the build tree's registry by `regsvr`, as the installer would.
#   nol_add_gtest(<name> SOURCES ... [LIBS ...] [DEPENDS ...] [ENV ...] [LABELS ...] [TOOLS ...]
#                 [LAUNCHER <program>] [NO_MAIN])
#       A GoogleTest program; every test case runs as its own ctest test (its own process),
#       with NOL_REGISTRY_DIR pointing at the build tree's registry. DEPENDS names modules
#       the tests create by class identifier (so they are built and registered first).
#       TOOLS lists GoogleTest filter patterns (Suite.Case, wildcards allowed) of the tests
#       that run ffmpeg or sox: they get the label "tools", so `ctest -LE tools` skips them.
#       NO_MAIN: one of LIBS brings its own main (the view tests' NolUiQtTestMain).
#       LAUNCHER: a program that runs the test program (its command line after it), as the
#       X display with a window manager of the window placing tests.
#   nol_add_bench(<name> SOURCES ... [LIBS ...])
#       A Google Benchmark program (not part of ctest).

function(nol_com_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} SHARED ${A_SOURCES})
  target_link_libraries(${name} PRIVATE NolPlatform NolContract ${A_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "")
  if(TARGET regsvr)
    add_dependencies(${name} regsvr)
    add_custom_command(TARGET ${name} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E env NOL_REGISTRY_DIR=${NOL_REGISTRY_DIR}
              $<TARGET_FILE:regsvr> -s $<TARGET_FILE:${name}>
      COMMENT "Registering ${name}")
  endif()
endfunction()

# nol_threads_test(<target>): a test program whose cases carry the label "threads" (the
# ThreadSanitizer build builds only these, through the target `threads_tests`).
function(nol_threads_test name)
  set_property(GLOBAL APPEND PROPERTY NOL_THREADS_TEST_TARGETS ${name})
endfunction()

function(nol_add_gtest name)
  cmake_parse_arguments(A "NO_MAIN;ONE_AT_A_TIME" "LAUNCHER" "SOURCES;LIBS;DEPENDS;ENV;LABELS;TOOLS"
                        ${ARGN})
  add_executable(${name} ${A_SOURCES})
  if("threads" IN_LIST A_LABELS)
    nol_threads_test(${name})
  endif()
  if(A_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gmock)
  else()
    target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock ${A_LIBS})
  endif()
  target_compile_definitions(${name} PRIVATE NOL_BINARY_DIR="${CMAKE_BINARY_DIR}"
                             NOL_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  foreach(dep IN LISTS A_DEPENDS)
    add_dependencies(${name} ${dep})
  endforeach()
  # Extra variables reach the tests (and their discovery) through an `env` launcher: a
  # list-valued ENVIRONMENT property does not survive test discovery.
  if(A_ENV OR A_LAUNCHER)
    set(launcher ${A_LAUNCHER})
    if(A_ENV)
      set(launcher ${CMAKE_COMMAND} -E env ${A_ENV} ${launcher})
    endif()
    set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR ${launcher})
  endif()
  # The bound only ends a test that hangs: a sanitizer's build runs several times slower.
  if(NOL_SANITIZE)
    set(timeout 600)
  else()
    set(timeout 300)
  endif()
  set(props ENVIRONMENT "NOL_REGISTRY_DIR=${NOL_REGISTRY_DIR}" TIMEOUT ${timeout})
  # Tests that drive a window manager's stacking and placing with pointer clicks run one at a
  # time, each on a display of its own. Other tests run beside them: they wait for what they
  # check (the window manager's answer included), never for a quiet machine.
  if(A_ONE_AT_A_TIME)
    list(APPEND props RESOURCE_LOCK window_manager_pointer)
  endif()
  # Test names carry the instantiation's name, never a printed parameter value (those hold
  # pointers and padding bytes, so they would change from build to build).
  set(discover DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
  if(A_TOOLS)
    string(JOIN ":" tools_filter ${A_TOOLS})
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${tools_filter}"
                         TEST_LIST ${name}_TOOLS_TESTS PROPERTIES ${props} LABELS tools)
    # The other labels are set once the tests are known: a list given through PROPERTIES loses
    # every label after the first (each is taken for a property's name).
    if(A_LABELS)
      set(labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_tools_labels.cmake)
      file(WRITE ${labels_file}
        "if(${name}_TOOLS_TESTS)\n"
        "  set_tests_properties(\${${name}_TOOLS_TESTS} PROPERTIES LABELS \"tools;${A_LABELS}\")\n"
        "endif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${labels_file})
    endif()
    list(APPEND discover TEST_FILTER "-${tools_filter}")
  endif()
  if(A_LABELS)
    list(APPEND props LABELS "${A_LABELS}")
  endif()
  gtest_discover_tests(${name} ${discover} PROPERTIES ${props})
endfunction()

function(nol_add_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE benchmark::benchmark ${A_LIBS})
endfunction()
