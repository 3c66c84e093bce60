# vantrel_library(folder [deps...]): one static library from the sources of one
# layout folder, named after the folder with "/" turned into "_". A folder
# without sources yet gives an interface library, so that dependents still link.
function(vantrel_library folder)
  string(REPLACE "/" "_" name ${folder})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  if(ARGN)
    target_link_libraries(${name} ${scope} ${ARGN})
  endif()
endfunction()

# Test files are compiled in batches, each batch one translation unit: a test
# file is short beside GoogleTest and the project headers it includes, so
# alone most of its compile goes to parsing those headers and generating
# their inline functions again. Batched, each batch parses and generates them
# once. Each test file keeps its names to itself by putting everything after
# its includes in namespace VANTREL_TEST_FILE_ID, which names a namespace of
# its own for each file of a batch. VANTREL_TEST_BATCH=OFF compiles each file
# alone.
option(VANTREL_TEST_BATCH "Compile the test files of a folder in batches of VANTREL_TEST_BATCH_SIZE" ON)
set(VANTREL_TEST_BATCH_SIZE 16 CACHE STRING "Test files per translation unit when VANTREL_TEST_BATCH is on")
function(vantrel_test_batches target)
  if(NOT VANTREL_TEST_BATCH)
    target_compile_definitions(${target} PRIVATE VANTREL_TEST_FILE_ID=test_file)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${VANTREL_TEST_BATCH_SIZE}
                        UNITY_BUILD_UNIQUE_ID VANTREL_TEST_FILE_ID)
  # A fixture in an anonymous namespace of a test file becomes, in a batch,
  # a type of an included file, which gcc flags when a test derives from it;
  # each batch is still one translation unit, so nothing crosses it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# Test sources are most of the build's compile time, and the optimiser and
# full debug information are most of theirs: a batch of tests compiles in
# about a quarter of the CPU time at -Og with line tables only (-g1) than at
# -O2 -g, while the code under test, in the libraries, keeps the build's
# flags. A failing test still names its file and line, and a backtrace its
# functions and lines. A Debug build keeps full debug information.
option(VANTREL_TEST_QUICK_COMPILE "Compile test sources at -Og -g1 outside Debug builds" ON)
function(vantrel_test_quick_compile target)
  if(VANTREL_TEST_QUICK_COMPILE)
    target_compile_options(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:-Og -g1>)
  endif()
endfunction()

# vantrel_test(folder [BY_SUITE] [libs...]): one GoogleTest executable from the
# *_test.cpp files of tests/<folder>, registered with ctest. BY_SUITE registers
# one ctest entry per test suite instead (named <folder>.<suite>), so that a
# folder of slow end-to-end suites runs them side by side; a last entry runs
# whatever no listed suite covers, so no test falls out of the run.
function(vantrel_test folder)
  string(REPLACE "/" "_" name ${folder})
  set(libs ${ARGN})
  set(by_suite FALSE)
  if(libs)
    list(GET libs 0 first)
    if(first STREQUAL "BY_SUITE")
      list(REMOVE_AT libs 0)
      set(by_suite TRUE)
    endif()
  endif()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(test_${name} ${sources})
  target_link_libraries(test_${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main)
  target_compile_options(test_${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/str_printing.h)
  vantrel_test_batches(test_${name})
  vantrel_test_quick_compile(test_${name})
  if(NOT by_suite)
    add_test(NAME ${name} COMMAND test_${name})
    return()
  endif()
  set(suites)
  foreach(source ${sources})
    file(STRINGS ${source} lines REGEX "^TEST(_F)?\\([A-Za-z0-9_]+,")
    foreach(line ${lines})
      string(REGEX REPLACE "^TEST(_F)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  set(rest)
  foreach(suite ${suites})
    add_test(NAME ${name}.${suite} COMMAND test_${name} --gtest_filter=${suite}.*)
    list(APPEND rest "${suite}.*")
  endforeach()
  list(JOIN rest ":" rest)
  add_test(NAME ${name}.other_suites COMMAND test_${name} --gtest_filter=-${rest})
endfunction()

# vantrel_test_scratch_folders(): called once every entry of the folder is
# registered. Each ctest entry runs in a folder of its own under
# test_scratch/ of the build tree, so that the rows, settings and logs tests
# write never land in the checkout, and entries running side by side never
# share a file. A first entry makes those folders (a test run alone with -R
# still gets its folder) and removes the network namespaces that tests killed
# in earlier runs left behind; a last entry removes those of this run and
# fails when the run changed the checkout.
function(vantrel_test_scratch_folders)
  get_property(entries DIRECTORY PROPERTY TESTS)
  set(scratch ${CMAKE_BINARY_DIR}/test_scratch)
  set(folders)
  foreach(entry IN LISTS entries)
    set(folder ${scratch}/${entry})
    file(MAKE_DIRECTORY ${folder})
    list(APPEND folders ${folder})
    set_tests_properties(${entry} PROPERTIES WORKING_DIRECTORY ${folder} FIXTURES_REQUIRED test_run)
    # Where the data files, fixtures and peer scripts under tests/ are
    # (tests/support/source_tree.h).
    set_property(TEST ${entry} APPEND PROPERTY ENVIRONMENT VANTREL_TESTS_DIR=${CMAKE_SOURCE_DIR}/tests)
  endforeach()
  list(JOIN folders "\n" folder_lines)
  file(WRITE ${scratch}/folders.txt "${folder_lines}\n")
  set(tree_check ${CMAKE_SOURCE_DIR}/tests/support/test_run_check.py)
  add_test(NAME test_run_start COMMAND Python3::Interpreter ${tree_check} start
           --source ${CMAKE_SOURCE_DIR} --state ${scratch}/source_tree_before.txt --folders ${scratch}/folders.txt)
  add_test(NAME test_run_end COMMAND Python3::Interpreter ${tree_check} end
           --source ${CMAKE_SOURCE_DIR} --state ${scratch}/source_tree_before.txt)
  # Time-outs of their own: a short one given to the tests on ctest's command
  # line would otherwise end them, and with the first entry every test.
  set_tests_properties(test_run_start PROPERTIES FIXTURES_SETUP test_run WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       TIMEOUT 300)
  set_tests_properties(test_run_end PROPERTIES FIXTURES_CLEANUP test_run WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                       TIMEOUT 300 SKIP_RETURN_CODE 77)
endfunction()
