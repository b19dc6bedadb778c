# ocu_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABELS <labels...>] [ENV <k=v...>])
# One test program and its CTest entry of the same name.
function(ocu_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
  ocu_add_test_program(NAME ${T_NAME} SOURCES ${T_SOURCES} LIBS ${T_LIBS})
  ocu_add_test_run(NAME ${T_NAME} PROGRAM ${T_NAME} LABELS ${T_LABELS} ENV ${T_ENV})
endfunction()

# ocu_add_test_program(NAME <name> SOURCES <files...> LIBS <targets...>)
function(ocu_add_test_program)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} ocu_build_paths GTest::gtest GTest::gtest_main
                        GTest::gmock)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  ocu_use_test_pch(${T_NAME} ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
endfunction()

# The thread sanitizer cannot see how the vision library's uninstrumented worker threads hand
# their work back, so every buffer they filled looks raced when it is freed; matching each such
# report against the suppressions took the dialog's vision thread to under a frame a second.
# Accesses made inside uninstrumented libraries are therefore not checked at all; ours are.
set(OCU_TSAN_OPTIONS
    "halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:suppressions=${CMAKE_SOURCE_DIR}/tests/sanitizers/tsan.supp")

# ocu_add_test_run(NAME <test> PROGRAM <target> [LABELS <labels...>] [ENV <k=v...>])
# A CTest entry for a test program; one program can serve several entries that differ in their
# environment. Each entry runs in its own scratch folder, because the engine and the conversions
# write log folders relative to the current folder. The sanitizers' suppressions for the system
# libraries come first, so that a test's own ENV can replace them; so does the user's data folder,
# which becomes the scratch folder's, because every upload a test makes is archived there.
function(ocu_add_test_run)
  cmake_parse_arguments(T "" "NAME;PROGRAM" "LABELS;ENV" ${ARGN})
  set(supp ${CMAKE_SOURCE_DIR}/tests/sanitizers)
  list(PREPEND T_ENV LSAN_OPTIONS=suppressions=${supp}/lsan.supp
       TSAN_OPTIONS=${OCU_TSAN_OPTIONS})
  set(workdir ${CMAKE_BINARY_DIR}/testrun/${T_NAME})
  file(MAKE_DIRECTORY ${workdir})
  list(PREPEND T_ENV XDG_DATA_HOME=${workdir}/data)
  add_test(NAME ${T_NAME} COMMAND ${T_PROGRAM} WORKING_DIRECTORY ${workdir})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENV}")
endfunction()

# ocu_add_bench(NAME <name> SOURCES <files...> LIBS <targets...>)
function(ocu_add_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# ocu_add_fuzz(NAME <name> SOURCES <files...> LIBS <targets...>)
function(ocu_add_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  set_property(GLOBAL APPEND PROPERTY OCU_FUZZERS ${F_NAME})
endfunction()

# ocu_add_folders(<folder>... [ELSEWHERE <folder>...])
# Adds the named sub-folders of the current source folder, in order. Each must have its
# CMakeLists.txt: a deleted or misspelt one is an error here, not a module silently left out. A
# sub-folder with a CMakeLists.txt that is named neither here nor as added ELSEWHERE (behind an
# option) is an error too, so that a new module is not left out either.
function(ocu_add_folders)
  cmake_parse_arguments(F "" "" "ELSEWHERE" ${ARGN})
  foreach(child ${F_UNPARSED_ARGUMENTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt is missing")
    endif()
    add_subdirectory(${child})
  endforeach()
  file(GLOB present LIST_DIRECTORIES false RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(file ${present})
    get_filename_component(child ${file} DIRECTORY)
    if(NOT child IN_LIST F_UNPARSED_ARGUMENTS AND NOT child IN_LIST F_ELSEWHERE)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${child} has a CMakeLists.txt that "
                          "ocu_add_folders() in ${CMAKE_CURRENT_LIST_FILE} does not name")
    endif()
  endforeach()
endfunction()

# ocu_use_test_pch(<target> <linked targets...>)
# GoogleTest, OpenCV, Qt and the logger take most of a test program's compile time, so the test
# programs share precompiled headers. A precompiled header is only valid where it meets the same
# compile definitions and options as when it was built (and the compiler warns, -Winvalid-pch,
# where not); so the programs are grouped by what the targets they link add to their compile
# lines and by the headers those targets offer, and each group's first program builds the header
# the others reuse.
function(ocu_use_test_pch target)
  if(NOT OCU_TEST_PCH)
    return()
  endif()
  set(pending ${ARGN})
  set(seen "")
  set(flags "")
  set(packages "")
  while(pending)
    list(POP_FRONT pending item)
    # What a static library links privately adds nothing to its users' compile lines.
    if(item IN_LIST seen OR item MATCHES "^\\$<LINK_ONLY:")
      continue()
    endif()
    if(item MATCHES "^\\$<LINK_(LIBRARY|GROUP):[^,]*,(.*)>$")
      string(REPLACE "," ";" grouped "${CMAKE_MATCH_2}")
      list(APPEND pending ${grouped})  # linked in a particular way, used as usual
      continue()
    endif()
    if(item MATCHES "^\\$<TARGET_NAME_IF_EXISTS:(.*)>$")
      set(item "${CMAKE_MATCH_1}")
      if(NOT TARGET "${item}")
        continue()
      endif()
    endif()
    if(NOT TARGET "${item}")
      if(item MATCHES "::|^\\$<")
        return()  # flags this folder cannot know: the program compiles without a shared header
      endif()
      continue()  # a plain library adds nothing to a compile line
    endif()
    list(APPEND seen "${item}")
    get_target_property(aliased "${item}" ALIASED_TARGET)
    if(aliased)
      set(item "${aliased}")
    endif()
    if(item MATCHES "^(Qt6::(Core|Gui|Widgets)|opencv_(core|imgproc)|spdlog::spdlog)$")
      list(APPEND packages "${item}")
    endif()
    foreach(property INTERFACE_COMPILE_DEFINITIONS INTERFACE_COMPILE_OPTIONS
                     INTERFACE_POSITION_INDEPENDENT_CODE)
      get_target_property(value "${item}" ${property})
      if(value)
        list(APPEND flags "${value}")
      endif()
    endforeach()
    get_target_property(linked "${item}" INTERFACE_LINK_LIBRARIES)
    if(linked)
      list(APPEND pending ${linked})
    endif()
  endwhile()

  set(headers <gtest/gtest.h> <gmock/gmock.h> <chrono> <filesystem> <functional> <map> <memory>
              <string> <thread> <vector>)
  set(offered
    opencv_core <opencv2/core.hpp>
    opencv_imgproc <opencv2/imgproc.hpp>
    spdlog::spdlog <spdlog/spdlog.h>
    Qt6::Core "<QtCore/QCoreApplication>;<QtCore/QObject>;<QtCore/QString>;<QtCore/QTimer>"
    Qt6::Gui "<QtGui/QGuiApplication>;<QtGui/QImage>"
    Qt6::Widgets "<QtWidgets/QApplication>;<QtWidgets/QWidget>")
  while(offered)
    list(POP_FRONT offered package package_headers)
    if(package IN_LIST packages)
      list(APPEND headers ${package_headers})
    endif()
  endwhile()

  # GCC 12 sees out-of-bounds copies and overflows in libstdc++'s inlined string concatenation
  # that cannot happen (known false positives of that version); whether it does in a program
  # depends on inlining choices that the shared header's order of declarations changes.
  target_compile_options(${target} PRIVATE
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<VERSION_LESS:$<CXX_COMPILER_VERSION>,13>>:-Wno-array-bounds;-Wno-stringop-overflow>)

  list(REMOVE_DUPLICATES flags)
  list(SORT flags)
  string(MD5 group "${flags}|${headers}")
  get_property(host GLOBAL PROPERTY OCU_TEST_PCH_${group})
  if(host)
    target_precompile_headers(${target} REUSE_FROM ${host})
  else()
    target_precompile_headers(${target} PRIVATE ${headers})
    set_property(GLOBAL PROPERTY OCU_TEST_PCH_${group} ${target})
  endif()
endfunction()
