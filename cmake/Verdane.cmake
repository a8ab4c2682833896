# Build helpers shared by every program of the unit.
#
#   verdane_defaults(<target>)             warnings as errors, sanitizers
#   verdane_add_test(<name> SOURCES ... [LIBS ...] [SANDBOX] [LABELS ...])
#   verdane_add_fuzzer(<name> SOURCES ... [LIBS ...] CORPUS <dir>)
#   verdane_add_bench(<name> SOURCES ... [LIBS ...])
#
# Tests are GoogleTest programs run by CTest. A test marked SANDBOX runs as
# a whole inside scripts/sandbox (fresh IPC, network and mount namespaces),
# which is what every test needs that opens the unit's queues, writes its
# fixed paths or touches a network beyond loopback.

include(GoogleTest)
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)

set(VERDANE_SANDBOX ${PROJECT_SOURCE_DIR}/scripts/sandbox CACHE INTERNAL "")

set(VERDANE_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wformat=2
    -Wno-missing-field-initializers)
if(NOT VERDANE_FUZZ)
  list(APPEND VERDANE_WARNINGS -Werror)
endif()

if(VERDANE_SANITIZE)
  set(sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer)
  add_compile_options(${sanitize_flags})
  add_link_options(${sanitize_flags})
endif()

# The fuzzing build instruments every library for libFuzzer's coverage and
# for AddressSanitizer and UBSan, so that the parsers a fuzz target calls
# steer the fuzzer and have their memory checked; only the fuzz targets link
# libFuzzer itself (verdane_add_fuzzer).
if(VERDANE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(verdane_fuzzers)
endif()

# ThreadSanitizer: only the tests of code that owns threads are built and
# registered (VERDANE_THREAD_TESTS); everything they link is instrumented.
option(VERDANE_TSAN "Build the tests of code that owns threads with ThreadSanitizer" OFF)
set(VERDANE_THREAD_TESTS
  # The controller-state client and its stand-in.
  mso_client_messages_test mso_client_protocol_test mso_client_reconnect_test mso_client_write_test
  mso_service_test msoservice_queue_test
  # The network-audio SDK's server, device and sessions.
  tesk_server_test tesk_device_test tesk_control_lan_test tesk_keepalive_lan_test
  tesk_session_test tesk_session_server_test
  # The plugins' own threads: script bindings, outputs, volumes, the client.
  tesk_script_plugin_test tesk_alsa_output_test tesk_alsa_output_mso_test tesk_mso_plugins_test
  tesk_sink_output_test tesk_generic_volume_test tesk_alsa_volume_test tesk_client_test
  # The seam's connections to the board simulator, from several threads.
  boardsim_process_test avdirector_gpio_test
  # sorelserver: HTTP server, I/O context, property file, RPC handler.
  sorel_http_server_test sorel_http_limits_test sorel_http_client_test sorel_propfile_test
  sorel_rpc_handler_unit_test sorel_rpc_handler_test sorel_upload_test)
if(VERDANE_TSAN)
  set(tsan_flags -fsanitize=thread -fno-omit-frame-pointer)
  # GCC warns that ThreadSanitizer does not model the fences in asio's
  # handler completion (a header library we only call); asio hands handlers
  # over under its own mutexes, which it does see.
  add_compile_options(${tsan_flags} $<$<CXX_COMPILER_ID:GNU>:-Wno-tsan>)
  add_link_options(${tsan_flags})
  add_custom_target(verdane_thread_tests)
endif()

function(verdane_defaults target)
  get_target_property(done ${target} VERDANE_DEFAULTS)
  if(done)
    return()
  endif()
  target_compile_options(${target} PRIVATE ${VERDANE_WARNINGS})
  set_target_properties(${target} PROPERTIES VERDANE_DEFAULTS TRUE)
endfunction()

# Gives verdane_defaults to every target built from our sources under `dir`
# that lacks it. Called once at the end of the top-level list.
function(verdane_apply_defaults_everywhere)
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(generated ${target} VERDANE_GENERATED)
      if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$"
         AND NOT generated)
        get_target_property(done ${target} VERDANE_DEFAULTS)
        if(NOT done)
          list(APPEND missing ${target})
          verdane_defaults(${target})
        endif()
      endif()
    endforeach()
  endwhile()
  if(missing)
    message(STATUS "Project warnings added to: ${missing}")
  endif()
endfunction()

function(verdane_add_test name)
  cmake_parse_arguments(T "SANDBOX" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(VERDANE_FUZZ)
    return()
  endif()
  if(VERDANE_TSAN)
    if(NOT name IN_LIST VERDANE_THREAD_TESTS)
      return()
    endif()
  endif()
  add_executable(${name} ${T_SOURCES})
  if(VERDANE_TSAN)
    add_dependencies(verdane_thread_tests ${name})
  endif()
  verdane_defaults(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_SANDBOX)
    list(PREPEND T_LABELS sandbox)
    add_test(NAME ${name} COMMAND ${VERDANE_SANDBOX} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  else()
    # An empty LABELS value would swallow the next key, so name only what
    # is there.
    set(props TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
      list(APPEND props LABELS "${T_LABELS}")
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST PROPERTIES ${props})
  endif()
endfunction()

# A fuzz target defines LLVMFuzzerTestOneInput. With VERDANE_FUZZ (clang) it
# is a libFuzzer program that CTest runs briefly from its corpus; in every
# other build it is linked to a small driver that replays the corpus, so the
# seeds and every crash once found stay regression tests.
function(verdane_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS;SECONDS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  if(VERDANE_TSAN)
    return()
  endif()
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  if(VERDANE_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(verdane_fuzzers ${name})
    set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-corpus)
    add_test(NAME ${name}
      COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
              sh -c "mkdir -p '${work}' && exec \"$0\" -max_total_time=${F_SECONDS} -timeout=30 -rss_limit_mb=2048 '${work}' '${F_CORPUS}'"
              $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  else()
    target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/fuzz_replay.cpp)
    verdane_defaults(${name})
    add_test(NAME ${name} COMMAND ${name} ${F_CORPUS})
    set_tests_properties(${name} PROPERTIES LABELS "fuzz-replay")
  endif()
endfunction()

function(verdane_add_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VERDANE_BENCH OR VERDANE_FUZZ OR VERDANE_TSAN)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${B_SOURCES})
  verdane_defaults(${name})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark_main)
endfunction()
