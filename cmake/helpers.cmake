# add_unit_test(<name> SOURCES <files...> LIBS <targets...>)
# A GoogleTest executable whose cases are registered with CTest one by one.
function(add_unit_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# add_fuzz_target(<name> SOURCES <files...> LIBS <targets...>)
# With FUZZ=ON: a libFuzzer binary. Otherwise: the same entry point linked with a replay
# driver, and a CTest case that replays fuzz/<name>/corpus and fuzz/<name>/crashes.
function(add_fuzz_target name)
  cmake_parse_arguments(F "" "" "SOURCES;LIBS" ${ARGN})
  if(FUZZ)
    add_executable(fuzz_${name} ${F_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  else()
    add_executable(fuzz_${name} ${F_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/replay_main.cpp)
    add_test(NAME fuzz_replay_${name}
             COMMAND fuzz_${name} ${CMAKE_SOURCE_DIR}/fuzz/${name}/corpus ${CMAKE_SOURCE_DIR}/fuzz/${name}/crashes)
  endif()
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
endfunction()
