# varnel_add_test(NAME <exe> SOURCES <files...> LIBS <targets...> LABELS <labels...>)
#
# Builds one GoogleTest executable and registers each of its cases with CTest.
# Labels in use: unit (pure and fast), pty (pseudo-terminals), gui (headless
# windows), threads (also run under ThreadSanitizer), tools (external programs);
# keyring (a keyring in a D-Bus session of its own, tests/platform/posix/credentials).
# Every test process gets its own configuration and home folders, so tests never
# touch the user's real profile or port map, and a session bus that is not
# there, so they never reach the user's keyring.
find_package(GTest REQUIRED)
include(GoogleTest)

function(varnel_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} varnel_test_support GTest::gtest GTest::gmock GTest::gtest_main varnel_warnings)
  set(_home ${CMAKE_BINARY_DIR}/test-home/${T_NAME})
  file(MAKE_DIRECTORY ${_home}/config)
  gtest_discover_tests(${T_NAME}
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests splits a list-valued property into separate arguments
  # (only the first item would be kept), so the labels and the environment are
  # given to the discovered tests (listed in ${T_NAME}_TESTS) by a script CTest
  # runs after them.
  set(_env_script ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_environment.cmake)
  file(WRITE ${_env_script}
    "if(${T_NAME}_TESTS)\n"
    "  set_tests_properties(\${${T_NAME}_TESTS} PROPERTIES LABELS [==[${T_LABELS}]==] ENVIRONMENT [==[HOME=${_home};XDG_CONFIG_HOME=${_home}/config;DBUS_SESSION_BUS_ADDRESS=unix:path=${_home}/no-session-bus;QT_QPA_PLATFORM=offscreen;VARNEL_BUILD_DIR=${CMAKE_BINARY_DIR};VARNEL_SOURCE_DIR=${CMAKE_SOURCE_DIR}]==])\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_env_script})
  # A build that runs only the tests of one label builds only their programs
  # (tests/CMakeLists.txt makes a target per label from these lists).
  foreach(_label IN LISTS T_LABELS)
    set_property(GLOBAL APPEND PROPERTY VARNEL_TESTS_LABELLED_${_label} ${T_NAME})
  endforeach()
endfunction()
