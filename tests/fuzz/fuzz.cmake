# The fuzz harnesses' inputs (a seed corpus and every fault found, under
# corpus/<target>/) replayed by a plain main in the ordinary build, so the
# sanitizers of the dev preset check them on every test run. The fuzzers
# themselves are built with clang by scripts/fuzz (tests/fuzz/CMakeLists.txt).
set(vesk_fuzz_libs_decoder vesk_open_ai)
set(vesk_fuzz_libs_records vesk_desktop_api)
set(vesk_fuzz_libs_dates vesk_app_core)
set(vesk_fuzz_libs_numbers vesk_app_core)
set(vesk_fuzz_libs_http1 vesk_http)
foreach(target decoder records dates numbers http1)
  add_executable(fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/fuzz_${target}.cpp ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
  target_link_libraries(fuzz_replay_${target} PRIVATE ${vesk_fuzz_libs_${target}} Qt6::Core nlohmann_json::nlohmann_json)
  target_include_directories(fuzz_replay_${target} PRIVATE ${PROJECT_SOURCE_DIR})
  vesk_target_defaults(fuzz_replay_${target})
  add_test(NAME fuzz_replay_${target} COMMAND fuzz_replay_${target} ${CMAKE_CURRENT_LIST_DIR}/corpus/${target})
  set_tests_properties(fuzz_replay_${target} PROPERTIES LABELS unit TIMEOUT 300 ENVIRONMENT "${VESK_TEST_ENV}")
endforeach()
